# Shared by the real-host checks (sourced at the top of each, not a test of its own). The parts
# under support/ each serve one thing: check.bash the check's frame (artefacts, private home, start,
# end, reports), processes.bash the processes it starts and ends, jack.bash its JACK server and its
# own /dev/shm, display.bash its virtual display and windows, ardour.bash and qtractor.bash the
# two hosts.

# The folder of the host checks (their Lua scripts and the empty ALSA sequencer's source).
host_checks_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for part in check processes jack display ardour qtractor; do
  source "$host_checks_dir/support/$part.bash"
done
unset part

# The check runs in a /dev/shm of its own from here on (its script starts again there at once).
enter_private_shm "$@"
