// The program's side of the progress channel: one shared-memory block per
// program run, one slot per running converter or probe.
#pragma once

#include <cstdint>
#include <string>

// Creates the channel under a fresh random name, with all its memory
// reserved; false leaves it absent (nothing left in /dev/shm) and sets errno.
// First removes the channels that killed runs of the program left behind.
bool ProgressOpen();
// The reason of the last failed ProgressOpen (an errno value), 0 after a success.
int ProgressOpenError();
// That reason for the user: it lies with /dev/shm, not with the converter.
std::string ProgressOpenFailureText(int error);
void ProgressClose();
bool ProgressIsOpen();
// The 12 digits passed to the converter with -brmap ("" when absent).
const char* ProgressChannelName();
int ProgressAllocSlot();
void ProgressReleaseSlot(int index);
void ProgressResetSlots();
int ProgressRead(int index, double* percent, int64_t* amountKb);
int ProgressAverage(double* average);
int ProgressReadDuration(int index, double* duration);
void ProgressRequestStop(int index);
