#pragma once
// The program's entry: hands the command line to a running instance, or brings up the
// media layer, checks it, and runs the application object.

// True while the media layer's initialisation succeeded and its end is still due.
extern bool MediaLayerInitialised;

struct zut_EntryOptions {
  // Tests run the entry in-process and look for no other instance.
  bool lookForRunningInstance = true;
};

int ProgramEntry(int argc, char** argv, const zut_EntryOptions& options = {});
