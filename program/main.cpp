// The program's entry. It links every layer, and gives the application object the services
// of the layers above it.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/zut_Entry.h"
#include "program/zut_ProgramWiring.h"
#include "resources/resources_init.h"

int main(int argc, char** argv) {
  // bench/peers times the start up to here: loading the libraries and their constructors. The
  // processor time spent so far tells that cost apart from a busy machine's waits.
  if (std::getenv("OSTREL_REPORT_MAIN_CLOCK") != nullptr) {
    timespec now{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::fprintf(stderr, "ostrel: main clock %lld cpu %lld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                 static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec);
  }
  ostrel::InitResources();
  InstallWholeProgram();
  return ProgramEntry(argc, argv);
}
