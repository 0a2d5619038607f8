// What a trace point costs while its category is off, against a call of an
// empty function that is not inlined: the test of the category's byte and the
// branch around the event should cost no more than such a call. Also the cost
// of an enabled instant event written to the in-memory recorder, for scale.

#include <benchmark/benchmark.h>

#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_recorder.h"

namespace {

__attribute__((noinline)) void EmptyFunction(int) {
  asm volatile("");
}

void DisabledInstant(benchmark::State& state) {
  base::trace_event::TraceRecorder::Get().Stop();
  int i = 0;
  for (auto _ : state) {
    TRACE_EVENT_INSTANT("test", "Bench", "i", i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(DisabledInstant)->Name("DisabledTraceInstant/ours");

void DisabledScoped(benchmark::State& state) {
  base::trace_event::TraceRecorder::Get().Stop();
  int i = 0;
  for (auto _ : state) {
    TRACE_EVENT("test", "Bench", "i", i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(DisabledScoped)->Name("DisabledTraceSlice/ours");

void EmptyCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    EmptyFunction(i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(EmptyCall)->Name("DisabledTraceInstant/empty_function");
BENCHMARK(EmptyCall)->Name("DisabledTraceSlice/empty_function");

void EnabledInstant(benchmark::State& state) {
  base::trace_event::ScopedTraceRecording recording("test", 4096);
  int i = 0;
  for (auto _ : state) {
    TRACE_EVENT_INSTANT("test", "Bench", "i", i);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(EnabledInstant)->Name("EnabledTraceInstant");

}  // namespace
