// The game's text log: one file per run in the per-user folder, written anew at each start. Any
// thread may log: each line is composed and written whole before another starts.
#pragma once

#include <cstdarg>
#include <cstdint>

struct sys_file_t;

enum { LOG_TARGET_FILE = 2, LOG_LINE_NEWLINE = 1, LOG_LINE_TIME = 2 };
enum { LOG_MESSAGE_MAX = 8192, LOG_PREFIX_MAX = 23, LOG_PATH_MAX = 1024 };

#define LOG_TAG "[MF2]"
#define LOG_FILE_NAME "mfd.log"

void log_init();
void log_shutdown();
int32_t log_printf(uint32_t targets, uint32_t line_flags, sys_file_t* file, const char* tag,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));
int32_t log_vprintf(uint32_t targets, uint32_t line_flags, sys_file_t* file, const char* tag,
                    const char* format, va_list args) __attribute__((format(printf, 5, 0)));
sys_file_t* log_file();  // the current log file, null when none
// Lines go only to a file the logger holds open (log_file()); any other file gets nothing.

// Builds the elapsed-time prefix for `elapsed_us` into out (at least LOG_PREFIX_MAX + 1 bytes);
// returns its length.
int32_t log_time_prefix(uint64_t elapsed_us, char* out);

// A content file that is there but cannot be used: one line naming it and why, in the log and on
// standard error (a player who starts the game from a terminal sees it too).
void log_content_refused(const char* path, const char* why);

// What every game module calls: targets 2, line flags 3, the current file, the tag "[MF2]".
#define LOG(...) log_printf(LOG_TARGET_FILE, LOG_LINE_NEWLINE | LOG_LINE_TIME, log_file(), LOG_TAG, __VA_ARGS__)
