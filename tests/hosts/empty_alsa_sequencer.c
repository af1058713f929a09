/* An empty ALSA sequencer for hosts that refuse to start without one (qtractor), in machines
   without /dev/snd/seq (containers, CI). Preloaded (LD_PRELOAD), it answers every sequencer call
   that needs the device: no other clients, only the host's own ports, no events; MIDI is inert, audio goes
   through JACK. The helpers that only fill structures stay the system library's. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

/* Only the address of this byte is used: snd_seq_open hands it out as the opaque handle, and the
   other functions ignore their handle. */
static char handle;
/* Both ends of a pipe that no function here writes to, so its read end never becomes readable; -1
   means the pipe has not been made yet. */
static int quietPipe[2] = {-1, -1};

int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    (void) name;
    (void) streams;
    (void) mode;
    /* The pipe is made on the first open only, and later opens reuse it. If pipe2 fails, the open
       returns -ENOMEM and leaves *seq untouched. */
    if (quietPipe[0] < 0 && pipe2 (quietPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -ENOMEM;
    *seq = (snd_seq_t*) &handle;
    return 0;
}

int snd_seq_close (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}
int snd_seq_client_id (snd_seq_t* seq)
{
    (void) seq;
    /* The same client number that snd_seq_get_port_info writes into port info, so the host's ports
       read back as its own. */
    return 128;
}
int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
{
    (void) seq;
    (void) name;
    return 0;
}
int snd_seq_alloc_queue (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}
int snd_seq_free_queue (snd_seq_t* seq, int q)
{
    (void) seq;
    (void) q;
    return 0;
}

/* Ports the host made on its own client: the host reads them back after making them. */
static int portsMade;

int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void) seq;
    (void) name;
    (void) caps;
    (void) type;
    /* Port numbers are handed out in order from 0: the first call gets 0 and the second 1.
       Deleting a port does not lower the count. */
    return portsMade++;
}

int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
{
    (void) seq;
    (void) port;
    return 0;
}
int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events)
{
    (void) seq;
    (void) events;
    /* One descriptor is reported, which snd_seq_poll_descriptors fills with the pipe's read end. */
    return 1;
}

/* A descriptor that never becomes ready: the host's MIDI input thread sleeps on it. */
int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    (void) seq;
    /* With no room in pfds, nothing is written and 0 descriptors are reported. */
    if (space < 1)
        return 0;
    pfds[0].fd = quietPipe[0];
    /* The requested events are copied so that poll waits for them on the pipe, where they never
       occur. */
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev)
{
    (void) seq;
    *ev = NULL;
    /* A null event with -EAGAIN, as a non-blocking read with nothing queued would report. */
    return -EAGAIN;
}
int snd_seq_event_input_pending (snd_seq_t* seq, int fetch)
{
    (void) seq;
    (void) fetch;
    return 0;
}
int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void) seq;
    (void) ev;
    return 0;
}
int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void) seq;
    (void) ev;
    return 0;
}
int snd_seq_drain_output (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}
int snd_seq_drop_input (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}
int snd_seq_drop_output (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}
int snd_seq_remove_events (snd_seq_t* seq, snd_seq_remove_events_t* rmp)
{
    (void) seq;
    (void) rmp;
    return 0;
}
int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info)
{
    (void) seq;
    (void) info;
    /* -ENOENT on the first query ends enumeration at once, so the host sees no other clients. */
    return -ENOENT;
}
int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info)
{
    (void) seq;
    (void) info;
    return -ENOENT;
}
int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info)
{
    (void) seq;
    (void) client;
    (void) info;
    return -ENOENT;
}
int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info)
{
    (void) seq;
    (void) client;
    (void) port;
    (void) info;
    return -ENOENT;
}
int snd_seq_get_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void) seq;
    /* Only ports this file handed out, 0 to portsMade - 1, exist: with portsMade at 2, port 2 gets
       -ENOENT. */
    if (port < 0 || port >= portsMade)
        return -ENOENT;
    /* The library's own setters fill the structure, so fields the host does not set keep their
       values. */
    snd_seq_port_info_set_client (info, 128);
    snd_seq_port_info_set_port (info, port);
    return 0;
}
int snd_seq_set_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void) seq;
    (void) port;
    (void) info;
    return 0;
}
int snd_seq_subscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void) seq;
    (void) sub;
    return 0;
}
int snd_seq_unsubscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void) seq;
    (void) sub;
    return 0;
}
int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs)
{
    (void) seq;
    (void) subs;
    return -ENOENT;
}
int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    (void) seq;
    (void) q;
    (void) type;
    (void) value;
    (void) ev;
    return 0;
}
int snd_seq_get_queue_status (snd_seq_t* seq, int q, snd_seq_queue_status_t* status)
{
    (void) seq;
    (void) q;
    (void) status;
    /* The status structure is left as the caller allocated it, and the call reports success. */
    return 0;
}
int snd_seq_get_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void) seq;
    (void) q;
    (void) tempo;
    return 0;
}
int snd_seq_set_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void) seq;
    (void) q;
    (void) tempo;
    return 0;
}
int snd_seq_set_queue_timer (snd_seq_t* seq, int q, snd_seq_queue_timer_t* timer)
{
    (void) seq;
    (void) q;
    (void) timer;
    return 0;
}
