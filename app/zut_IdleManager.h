#pragma once
// Idle-time work by priority. For now only the object the application creates at start-up;
// idlers, priorities and suspension come with the idle manager itself.

class zut_IdleManager {
 public:
  zut_IdleManager() = default;
};

extern zut_IdleManager* gIdleManager;
void DisposeIdleManager();
