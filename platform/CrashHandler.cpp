/*
 * Writes a text report when a fatal signal arrives, then lets that signal end the process.
 * installCrashHandler does the work that needs locks or the heap ahead of time: it fills the
 * offset table, loads the unwinder and sets the alternate stack before it registers onFatalSignal.
 * The handler calls writeReport, which turns the time into text through offsetFor and civilFrom,
 * gathers it in an Out on the stack and writes it with system calls. Prefix and offset table are
 * globals that the handler only reads. crashReportFileName shares formatName with the handler, so
 * equal times and prefixes give equal names.
 */
#include "CrashHandler.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr int kMaxFrames = 64;

alignas(16) char g_altStack[kAltStackSize];
char g_prefix[96] = "OrvexClient_crash_";

// localtime_r takes locks and may read the time-zone files, so it cannot run in a
// signal handler. At install we record the UTC offset and every change of it
// (daylight saving) from a day before until two years after; the handler only
// looks the offset up in this table.
struct OffsetSpan {
    // First UTC second at which offset applies; it holds until the from of the next span.
    std::time_t from;
    long offset;
};
// The starting offset plus up to 15 changes; prepareOffsets stops looking once the table is full.
constexpr int kMaxSpans = 16;
OffsetSpan g_spans[kMaxSpans];
int g_spanCount = 0;

long utcOffsetAt(std::time_t t)
{
    // tm_gmtoff is in seconds east of UTC, so adding it to a UTC time gives local time. A failed
    // conversion counts as UTC.
    struct tm local;
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

void prepareOffsets()
{
    const std::time_t start = std::time(nullptr) - 24 * 3600;
    const std::time_t end = start + 2 * 366 * 24 * 3600L;
    // Sampling every six hours finds a change as long as the offset does not change and change
    // back between two samples.
    const std::time_t step = 6 * 3600;
    int count = 0;
    g_spans[count++] = {start, utcOffsetAt(start)};
    long current = g_spans[0].offset;
    for (std::time_t t = start + step; t <= end && count < kMaxSpans; t += step) {
        const long off = utcOffsetAt(t);
        if (off == current)
            continue;
        // Narrow the change down to the second.
        std::time_t lo = t - step, hi = t;
        // lo keeps the old offset and hi has a different one, so when they are one second apart hi
        // is the first second of the new offset. Six hours are 21600 seconds, which takes at most
        // 15 halvings.
        while (hi - lo > 1) {
            const std::time_t mid = lo + (hi - lo) / 2;
            if (utcOffsetAt(mid) == current)
                lo = mid;
            else
                hi = mid;
        }
        g_spans[count++] = {hi, off};
        current = off;
    }
    g_spanCount = count;
}

long offsetFor(std::time_t t)
{
    // A time before the first span gets the first offset, one after the last span the last offset,
    // and an empty table gives 0, which is UTC. Spans are in rising order, so the last match wins.
    long off = g_spanCount > 0 ? g_spans[0].offset : 0;
    for (int i = 1; i < g_spanCount; ++i) {
        if (t >= g_spans[i].from)
            off = g_spans[i].offset;
    }
    return off;
}

struct Civil {
    long year;
    int month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civilFrom(std::time_t local)
{
    long days = static_cast<long>(local / 86400);
    long secs = static_cast<long>(local % 86400);
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 this
    // turns day 0, second -1 into day -1, second 86399: 23:59:59 on 31 December 1969.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of the counted year.
    // Day 0 of 1970 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which is day 1,
    // month 1, and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

// A fixed buffer writer without the heap or stdio.
struct Out {
    char buf[512];
    std::size_t len = 0;

    void put(char c)
    {
        // Keeps the last byte free for the terminator that cstr() adds; text past 511 characters
        // is dropped.
        if (len + 1 < sizeof buf)
            buf[len++] = c;
    }
    void str(const char *s)
    {
        while (s && *s)
            put(*s++);
    }
    void dec(unsigned long long v, int width = 0)
    {
        char tmp[24];
        int n = 0;
        // Digits come out lowest first and are put in reverse. The loop runs at least once, so 0
        // prints as "0"; 7 with width 2 gets one leading zero and prints as "07".
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n < width) {
            put('0');
            --width;
        }
        while (n)
            put(tmp[--n]);
    }
    void sdec(long long v)
    {
        if (v < 0) {
            put('-');
            // Negating the lowest long long would overflow, so 1 is added before the negation and
            // again after it, as unsigned.
            dec(static_cast<unsigned long long>(-(v + 1)) + 1);
        } else {
            dec(static_cast<unsigned long long>(v));
        }
    }
    void hex(unsigned long long v)
    {
        str("0x");
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v && n < 16);
        while (n)
            put(tmp[--n]);
    }
    const char *cstr()
    {
        buf[len] = '\0';
        return buf;
    }
    void flushTo(int fd)
    {
        std::size_t done = 0;
        while (done < len) {
            // write() may take only part of the text, so the loop goes on from done. An
            // interrupted call is repeated; after another failure the rest is given up. The buffer
            // is empty afterwards either way and can be filled again.
            const ssize_t w = ::write(fd, buf + done, len - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<std::size_t>(w);
        }
        len = 0;
    }
};

// The local time as year, month, day, then hour, minute, second, with the given separators.
void putLocalTime(Out &out, std::time_t when, char dateSep, const char *middle, char timeSep)
{
    const Civil c = civilFrom(when + offsetFor(when));
    out.dec(static_cast<unsigned long long>(c.year), 4);
    out.put(dateSep);
    out.dec(c.month, 2);
    out.put(dateSep);
    out.dec(c.day, 2);
    out.str(middle);
    out.dec(c.hour, 2);
    out.put(timeSep);
    out.dec(c.minute, 2);
    out.put(timeSep);
    out.dec(c.second, 2);
}

void formatName(Out &out, std::time_t when, const char *prefix)
{
    // With the default prefix, 7:08:09 on 5 March 2024 gives
    // "OrvexClient_crash_2024_03_05__07_08_09.dmp".
    out.str(prefix);
    putLocalTime(out, when, '_', "__", '_');
    out.str(".dmp");
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeReport(int sig, const siginfo_t *info)
{
    const std::time_t now = std::time(nullptr);
    Out name;
    formatName(name, now, g_prefix);
    // Names differ only by the second, so a report of the same prefix and second is overwritten.
    const int fd = ::open(name.cstr(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    Out out;
    out.str("OrvexClient crash report\nsignal: ");
    out.dec(static_cast<unsigned>(sig));
    out.str(" (");
    out.str(signalName(sig));
    out.str(")\ncode: ");
    out.sdec(info ? info->si_code : 0);
    out.str("\nfault address: ");
    out.hex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
    out.str("\nprocess id: ");
    out.dec(static_cast<unsigned long long>(::getpid()));
    out.str("\nthread id: ");
    out.dec(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    out.str("\ntime: ");
    putLocalTime(out, now, '-', " ", ':');
    out.str(" (UTC offset ");
    out.sdec(offsetFor(now));
    out.str(" s)\nbacktrace:\n");
    // The backtrace goes straight to the descriptor, so the buffered head must be written first to
    // stand above it.
    out.flushTo(fd);

    void *frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
}

void onFatalSignal(int sig, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    writeReport(sig, info);
    errno = savedErrno;

    // End with the default action of the signal, so the exit status tells what happened.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t unblock;
    // The signal is blocked while its own handler runs; without unblocking it, raise() would only
    // leave it pending.
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
    // A fault that raise() did not end (it re-executes on return) ends here.
    ::_exit(128 + sig);
}

} // namespace

std::string crashReportFileName(std::time_t when, const char *filePrefix)
{
    // Lets this be called before installCrashHandler; a table already filled is used as it is.
    if (g_spanCount == 0)
        prepareOffsets();
    Out out;
    formatName(out, when, filePrefix ? filePrefix : "");
    return std::string(out.cstr());
}

void installCrashHandler(const char *filePrefix)
{
    // A null prefix keeps the present one. A long one is cut to 95 characters, and strncpy then
    // writes no terminator, hence the explicit one.
    if (filePrefix) {
        std::strncpy(g_prefix, filePrefix, sizeof g_prefix - 1);
        g_prefix[sizeof g_prefix - 1] = '\0';
    }
    prepareOffsets();

    // backtrace() loads its unwinder lazily (which allocates); do it now, not in the handler.
    void *warm[4];
    ::backtrace(warm, 4);

    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ::sigaltstack(&ss, nullptr);

    for (int sig : kFatalSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onFatalSignal;
        // SA_SIGINFO passes the siginfo_t with the fault address; SA_ONSTACK moves the handler to
        // the stack registered above, which it needs when the normal one has overflowed.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        // Blocks the other fatal signals during the handler, so that a second one on this thread
        // does not start another report inside the first.
        for (int other : kFatalSignals)
            sigaddset(&sa.sa_mask, other);
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace orvex
