#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torvel_test
{
// A small HTTP server on 127.0.0.1 (a free port) for the online tests. Each connection's request head
// (and body, as far as Content-Length says) is recorded, then the reply for it is sent as raw bytes and
// the connection closed. A reply of std::nullopt holds the connection open without answering until
// the server stops. Every wait is bounded, and the server stops with the object.
class LoopbackHttpServer
{
public:
    struct Request
    {
        juce::String requestLine;
        juce::StringPairArray headers;
        juce::String body;
    };

    // Answers a request with raw response bytes; an empty block means "never answer".
    using Responder = std::function<juce::MemoryBlock (const Request&)>;

    // With trickleBytes > 0 every reply goes out in pieces of that many bytes, one piece every 100 ms.
    explicit LoopbackHttpServer (Responder r, int trickleBytes = 0)
        : responder (std::move (r)), trickle (trickleBytes)
    {
        listening = listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { serve(); });
    }

    ~LoopbackHttpServer()
    {
        stopping = true;
        thread.join();
        listener.close();
    }

    bool isListening() const { return listening; }
    int port() const { return listener.getBoundPort(); }
    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (port()) + path;
    }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return received;
    }
    int requestCount() const { return static_cast<int> (requests().size()); }

    // A reply with a status line, the given extra header lines, a Content-Length and the body.
    static juce::MemoryBlock reply (int status, const juce::String& body,
                                    const juce::String& extraHeaders = {})
    {
        juce::MemoryOutputStream out;
        out << "HTTP/1.1 " << status << " " << (status == 200 ? "OK" : "Status") << "\r\n"
            << "Content-Type: application/json\r\n"
            << "Content-Length: " << (int) body.getNumBytesAsUTF8() << "\r\n"
            << extraHeaders << "Connection: close\r\n\r\n"
            << body;
        return out.getMemoryBlock();
    }

    // Raw bytes as given (for replies that lie about their length).
    static juce::MemoryBlock raw (const juce::String& text)
    {
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

private:
    void serve()
    {
        std::vector<std::unique_ptr<juce::StreamingSocket>> held;
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while (!stopping && juce::Time::getMillisecondCounter() < end)
        {
            if (listener.waitUntilReady (true, 20) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;

            const auto request = readRequest (*client);
            {
                std::lock_guard<std::mutex> lock (mutex);
                received.push_back (request);
            }
            const auto answer = responder (request);
            if (answer.isEmpty())
            {
                held.push_back (std::move (client)); // never answered; closed when the server stops
                continue;
            }
            send (*client, answer);
            client->close();
        }
    }

    // Writes all of data (a socket write may take only part of it).
    void send (juce::StreamingSocket& client, const juce::MemoryBlock& data)
    {
        size_t sent = 0;
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (sent < data.getSize() && !stopping && juce::Time::getMillisecondCounter() < end)
        {
            if (client.waitUntilReady (false, 20) != 1)
                continue;
            const auto left = static_cast<int> (data.getSize() - sent);
            if (trickle > 0 && sent > 0)
                juce::Thread::sleep (100);
            const int n = client.write (static_cast<const char*> (data.getData()) + sent,
                                        trickle > 0 ? juce::jmin (trickle, left) : left);
            if (n <= 0)
                break;
            sent += static_cast<size_t> (n);
        }
    }

    Request readRequest (juce::StreamingSocket& client)
    {
        juce::MemoryOutputStream data;
        const auto end = juce::Time::getMillisecondCounter() + 5000;
        Request request;
        int headEnd = -1;
        int contentLength = 0;
        while (!stopping && juce::Time::getMillisecondCounter() < end)
        {
            if (client.waitUntilReady (true, 20) != 1)
                continue;
            char buffer[4096];
            const int n = client.read (buffer, sizeof (buffer), false);
            if (n <= 0)
                break;
            data.write (buffer, static_cast<size_t> (n));
            const auto text = data.toString();
            if (headEnd < 0 && (headEnd = text.indexOf ("\r\n\r\n")) >= 0)
            {
                const auto lines = juce::StringArray::fromLines (text.substring (0, headEnd));
                request.requestLine = lines[0];
                for (int i = 1; i < lines.size(); ++i)
                    request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                                         lines[i].fromFirstOccurrenceOf (":", false, false).trim());
                contentLength = request.headers["Content-Length"].getIntValue();
            }
            if (headEnd >= 0 && (int) data.getDataSize() >= headEnd + 4 + contentLength)
            {
                request.body = text.substring (headEnd + 4);
                break;
            }
        }
        return request;
    }

    Responder responder;
    const int trickle;
    juce::StreamingSocket listener;
    bool listening = false;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<Request> received;
    std::thread thread;
};
} // namespace torvel_test
