#pragma once
// The desktop's standard alert sound.

void CP_Beep();
