// The settings file and the history file.
#pragma once

#include <string>

#include "converter/profiles.h"

struct JobStore;
struct BinFile;

constexpr const char* kSettingsFileName = "settings.dat";
constexpr const char* kHistoryFileName = "history.dat";
constexpr const char* kSettingsSignature = "MOVENNA-SETTINGS-1";
constexpr const char* kHistorySignatureV1 = "MOVENNA-HISTORY-1";
constexpr const char* kHistorySignatureV2 = "MOVENNA-HISTORY-2";
constexpr const char* kDefaultDestSubfolder = "Converted";
// A data file that could not be read whole, or is not ours, is kept under this suffix.
constexpr const char* kDamagedSuffix = ".damaged";

// What a load found. read: the file's fields, or the entries of a history
// read whole, were taken. message: one line for the user, naming the file,
// when it was not as it should be (empty for a missing file or all well).
struct DataFileOutcome {
    bool read = false;
    std::string message;
    explicit operator bool() const { return read; }
};

// A settings or history path is never written through: a symbolic link, a
// folder, another kind of non-file or a file that cannot be read is left
// as it is and no save replaces it; a file that is not ours (or damaged) is
// first copied to path + kDamagedSuffix (or ".1", ".2", ... after it; never
// overwritten), and only then may a save replace it.

// Reads the file over the record. A missing or foreign file changes nothing;
// from where a damaged file ends, the fields keep what they held. A text too
// long for its field (folders: kPathMaxLen, codec tags: 48) reads as empty.
// Every value is then brought into its valid range (SettingsKeepInRange).
DataFileOutcome SettingsLoad(AppSettings& settings, const std::string& path);
// Each value to one the settings dialog offers for the record's profile:
// an unknown profile becomes row 0's, a value off a profile list becomes the
// profile's own, a number on a scale (volume, conversions, aspect) the
// nearest valid one, a flag 0 or 1.
void SettingsKeepInRange(AppSettings& settings);
// Writes an exclusively created temporary file beside path and renames it
// over path only when every byte was written. False when the save failed
// (old file untouched); why, when given, then says why in a few words.
bool SettingsSave(const AppSettings& settings, const std::string& path, std::string* why = nullptr);
// read: a history file of either version was read (entries read whole are
// kept, at most MaxJobs, newest last); a damaged one is kept aside first.
DataFileOutcome HistoryLoad(JobStore* store, const std::string& path);
// How far a history file could be read.
enum class HistoryReadResult {
    Missing,
    Whole,
    Damaged,
    Foreign,
    Unreadable,
    Folder,
    Link,
    Special
};
// Reads as HistoryLoad does but writes nothing, not even the damaged copy.
// Missing: no file (the store is left empty). Damaged: the entries read
// whole were kept. Foreign: opened, but not a history file (empty, or
// another signature). Unreadable: could not be opened (errno tells why).
// Folder, Link, Special (a device, pipe or socket): not read at all.
HistoryReadResult HistoryRead(JobStore* store, const std::string& path);
// Always writes version 2; atomic like SettingsSave. Under a lock beside the
// file (path + ".lock"), the file is read again first: entries another
// writer saved since this store read it are kept (before this store's own
// new ones), entries this store dropped or the other writer removed stay
// out; at most MaxJobs, the newest.
// With finishedOnly, only the Done entries are saved (the list itself is
// left as it is): what a run has converted is kept even if the program
// is killed later.
bool HistorySave(JobStore* store, const std::string& path, std::string* why = nullptr,
                 bool finishedOnly = false);
// The JobStore's element callbacks. The writer turns a Pending job into
// Cancelled first; the reader reads a Pending, Starting or Converting entry
// as Cancelled, gives no entry a progress slot, and returns null when the
// entry is not whole.
int HistoryWriteEntry(BinFile* file, void* job);
void* HistoryReadEntry(BinFile* file);
