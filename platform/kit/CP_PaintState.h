#pragma once
// Whether what a pane drew has reached the screen: a pane asked to show an area (drawn now or
// invalidated for later) stays waiting until its widget paints, or while its widget is hidden
// and cannot. Work the user does not see may wait for it, so that it does not hold up a picture
// that is already drawn.

class CP_Pane;

bool CP_IsShowPending(const CP_Pane& pane);
