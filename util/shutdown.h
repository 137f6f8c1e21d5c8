// Asking the system to power off, shut down or restart once the conversions
// are done. The request goes through a replaceable backend, so that tests
// (and anything else that must not end the session) can stand in for it.
#pragma once

#include <string>

// Exit request flags; other bits pass through to the backend unchanged.
inline constexpr int kExitLogOff = 0;
inline constexpr int kExitShutdown = 1;
inline constexpr int kExitReboot = 2;
inline constexpr int kExitForce = 4;
inline constexpr int kExitPowerOff = 8;

enum class ExitAction { LogOff, Shutdown, Reboot, PowerOff };

class ShutdownBackend {
public:
    virtual ~ShutdownBackend() = default;
    // true when the system accepted the request; otherwise why says why.
    virtual bool Request(ExitAction action, int flags, std::string& why) = 0;
};

// How long each program of the request may take to answer: a system bus
// that hangs must not keep the ending program alive.
inline constexpr int kShutdownAnswerMs = 4000;

// The real one: systemd-logind over D-Bus (no password prompt), then
// systemctl. Shut down means halt; log off is not offered (false). A
// program that does not answer within answerMs is ended and counts as a
// refusal.
class SystemShutdownBackend : public ShutdownBackend {
public:
    explicit SystemShutdownBackend(int answerMs = kShutdownAnswerMs) : answerMs_(answerMs) {}
    bool Request(ExitAction action, int flags, std::string& why) override;

private:
    int answerMs_;
};

// Installs backend (not owned; it must outlive its use); nullptr restores
// the system's. Returns the one it replaces.
ShutdownBackend* SetShutdownBackend(ShutdownBackend* backend);

// The action a set of flags asks for: power off before restart before shut down.
ExitAction ExitActionOf(int flags);

// Non-zero when the system accepted the request; otherwise why, when given,
// says why in a few words. The program asks for power off (8) first and for
// shut down (1) only when that returned 0.
int ExitWindowsRequest(int flags, std::string* why = nullptr);
