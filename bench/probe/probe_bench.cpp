// Run: probe_bench --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
// and read the medians of the two cases side by side.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/env.hpp"
#include "src/instance_probe.hpp"
#include "tests/support/loopback_peer.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/stand_in_server.hpp"
#include "tests/support/wait.hpp"

namespace {

// Both ROOT and build id "b1" match the `workspace` and `buildId` fields in ANSWER, so each probe
// of the ready peer should be judged compatible.
constexpr const char* ROOT = "/srv/ws";
// A fixed HTTP/1.0 response with a JSON body, replayed by the LoopbackPeer for every probe.
const std::string ANSWER =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
    R"({"version":"0.6.3","buildId":"b1","workspace":"/srv/ws"})";

// Times one probe against a peer that answers at once, without the cost of a real server.
void probe_ready_server(benchmark::State& state) {
  test_support::LoopbackPeer server(test_support::answer(ANSWER));
  for (auto _ : state) {
    const bool compatible =
        shell::probe_backend_instance(platform::default_env(), server.port(), ROOT, "b1");
    if (!compatible) state.SkipWithError("the ready server was not found compatible");
    benchmark::DoNotOptimize(compatible);
  }
}

// The stand-in research server, started once for the run and stopped by its pid.
void probe_python_server(benchmark::State& state) {
  test_support::ServerWorkspace workspace;
  workspace.install_server();
  // The port is taken from `held`, which stays alive for the whole benchmark.
  const test_support::PrivatePorts held;
  const std::uint16_t port = held.first();
  platform::Env& env = platform::default_env();
  if (!test_support::start_stand_in(workspace, port, workspace.root())) {
    state.SkipWithError("the stand-in server could not be started");
    return;
  }
  // Polls with an empty build id until the server answers as compatible, so server start-up time
  // is kept out of the timed loop.
  const bool ready = test_support::wait_until("the stand-in server to answer", [&] {
    return shell::probe_backend_instance(env, port, workspace.root(), "");
  });
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("the stand-in server never answered");
      break;
    }
    benchmark::DoNotOptimize(shell::probe_backend_instance(env, port, workspace.root(), ""));
  }
}

// Times the failure path: a port from PrivatePorts on which nothing is started. Any compatible
// result is reported as an error.
void probe_closed_port(benchmark::State& state) {
  const test_support::PrivatePorts closed;
  for (auto _ : state) {
    const bool compatible =
        shell::probe_backend_instance(platform::default_env(), closed.first(), ROOT, "b1");
    if (compatible) state.SkipWithError("a closed port was found compatible");
    benchmark::DoNotOptimize(compatible);
  }
}

BENCHMARK(probe_ready_server)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(probe_python_server)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(probe_closed_port)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
