// What one JACK client costs by merely existing: a client with one MIDI input port and a
// process callback that only fetches the port's buffer, as any MIDI client must. The JACK
// server wakes every active client once a period, so this is the floor under the idle CPU of
// any program with JACK clients at that period.
//   jack_floor [seconds]   prints "result jack_floor_cpu_share_pct X" and the wake-ups.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

jack_port_t* port = nullptr;

int process(jack_nframes_t frames, void*) {
  jack_port_get_buffer(port, frames);
  return 0;
}

double cpuSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  jack_client_t* client = jack_client_open("floor", JackNoStartServer, nullptr);
  if (!client) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, process, nullptr);
  if (!port || jack_activate(client) != 0) {
    std::fprintf(stderr, "could not start the JACK client\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  getrusage(RUSAGE_SELF, &after);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("result jack_floor_cpu_share_pct %.3f\n", 100.0 * (cpuSeconds(after) - cpuSeconds(before)) / wall);
  std::printf("result jack_floor_wakeups_per_s %.1f\n",
              double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) / wall);
  jack_client_close(client);
  return 0;
}
