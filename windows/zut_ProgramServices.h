#pragma once
// Gives the application object the services of the layers above it: the DICOM components,
// the frame cache, image sources and the browser windows. The program's entry calls it before
// the application starts; tests that start the application as the program does call it too.

void InstallProgramServices();
