#include "app/zut_Entry.h"
#include "resources/resources_init.h"

int main(int argc, char** argv) {
  ostrel::InitResources();
  return ProgramEntry(argc, argv);
}
