#pragma once
// The launcher's background threads. Most of them run until the device goes
// off, so the process owns them here: at the end of the program one stop
// signal wakes every wait of theirs and they are joined, so none outlives what
// it uses. A thread only waits on events, sleeps, starts processes and posts
// to the host window; layers are changed on the UI thread.
#include <cstdint>
#include <functional>

namespace platform {
class Event;
}

// Starts a thread owned by the process; name says what it is (the system's
// tools show it, cut to 15 characters). name must outlive the thread. A
// thread that waits on something other than events and sleeps (a file watch)
// gives wake, which the stop calls after its signal to end that wait.
void StartLauncherThread(const char* name, std::function<void()> body, std::function<void()> wake = {});
// Asks every thread to stop and joins them. Returns when all have ended.
// Threads may be started again afterwards (tests do).
void StopLauncherThreads();

// Wait helpers for thread bodies: false once the stop was asked for.
// WaitOrStop: true when the event came.
bool WaitOrStop(const platform::Event& event);
// SleepOrStop: true when the time passed.
bool SleepOrStop(uint32_t ms);
bool StopRequested();
