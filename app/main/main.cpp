// The program's entry. It links every layer, and gives the application object the services
// of the layers above it.
#include "app/zut_Entry.h"
#include "net/zut_ProgramWiring.h"
#include "resources/resources_init.h"

int main(int argc, char** argv) {
  ostrel::InitResources();
  InstallWholeProgram();
  return ProgramEntry(argc, argv);
}
