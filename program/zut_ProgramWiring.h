#pragma once
// Everything the program's entry gives the application before it starts: the services of the
// windows' layer and, above it, the export, anonymize and network commands. Tests that walk
// the program as a user meets it install the same.

void InstallWholeProgram();
