// vlstatus MODEL [--follow]: the state of the printer that a running job of
// the model prints on, read from the filter's status-monitor FIFO and told in
// words. Once: the first record that comes. Following: every record that
// differs from the one before, until the job ends.
//
// Exit status: 0 a state was shown (following: and the job then ended);
// 1 nothing to show: no job is running for the model, or the job had no
// status reply yet or ended before one came; 2 usage, or the FIFO path holds
// something else or cannot be opened.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vlstatus/status_words.h"

namespace {

constexpr int kExitShown = 0;
constexpr int kExitNothing = 1;
constexpr int kExitUsage = 2;
// The filter offers a record once a second once the printer has answered:
// three seconds without one means there is none yet.
constexpr int kRecordWaitMs = 3000;

constexpr char kUsage[] =
    "usage: vlstatus MODEL [--follow]\n"
    "Shows the state of the printer a running job of MODEL (the PPD's model\n"
    "name without the maker, e.g. RV-316K) prints on: the kind of report, the\n"
    "loaded medium, the phase and each printer error. --follow shows every\n"
    "change until the job ends.\n";

// Closes the descriptor it holds.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

void show(const DeviceStatus& record, const std::string& model, bool stamped) {
    std::string head = model + ":";
    if (stamped) {
        char stamp[16] = "";
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (localtime_r(&now, &local) != nullptr) {
            std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
        }
        head = stamp + head;
    }
    std::printf("%s\n", head.c_str());
    for (const std::string& line : vlstatus::describeStatus(record, model)) {
        std::printf("  %s\n", line.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> model;
    bool follow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitShown;
        }
        if (arg == "--follow" || arg == "-f") {
            follow = true;
        } else if (!arg.starts_with("-") && !model) {
            model = arg;
        } else {
            std::fprintf(stderr, "vlstatus: unexpected argument %s\n%s", argv[i], kUsage);
            return kExitUsage;
        }
    }
    if (!model) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (!vlstatus::usableModelName(*model)) {
        std::fprintf(stderr, "vlstatus: \"%s\" is no model name (a job of it has no FIFO)\n",
                     model->c_str());
        return kExitUsage;
    }

    // Without waiting for the writer, and never through a link planted at
    // the path.
    const std::string path = vlstatus::statusFifoPath(*model);
    Fd fifo(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fifo.get() < 0) {
        if (errno == ENOENT) {
            std::fprintf(stderr, "vlstatus: no job is printing on a %s (there is no %s)\n",
                         model->c_str(), path.c_str());
            return kExitNothing;
        }
        std::fprintf(stderr, "vlstatus: cannot open %s: %s\n", path.c_str(),
                     errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return kExitUsage;
    }
    struct stat info {};
    if (fstat(fifo.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        std::fprintf(stderr, "vlstatus: %s is not a FIFO\n", path.c_str());
        return kExitUsage;
    }

    std::vector<std::uint8_t> pending;
    std::optional<DeviceStatus> shown;
    bool toldWaiting = false;
    for (;;) {
        pollfd p{fifo.get(), POLLIN, 0};
        const int ready = poll(&p, 1, follow && shown ? -1 : kRecordWaitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            std::fprintf(stderr, "vlstatus: %s: %s\n", path.c_str(), std::strerror(errno));
            return kExitUsage;
        }
        if (ready == 0) {
            if (!follow) {
                std::fprintf(stderr, "vlstatus: the %s job has no status from the printer yet\n",
                             model->c_str());
                return kExitNothing;
            }
            if (!toldWaiting) {
                std::fprintf(stderr, "vlstatus: waiting for the printer's first status\n");
                toldWaiting = true;
            }
            continue;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = read(fifo.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            // The filter closed its end: the job is over.
            if (shown) {
                std::printf("the job has ended\n");
                return kExitShown;
            }
            std::fprintf(stderr, "vlstatus: the %s job ended before the printer's status came\n",
                         model->c_str());
            return kExitNothing;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // Whole records only; the newest of those that came together.
        const std::size_t whole = pending.size() / sizeof(DeviceStatus);
        if (whole == 0) {
            continue;
        }
        DeviceStatus record;
        std::memcpy(&record, pending.data() + (whole - 1) * sizeof record, sizeof record);
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(whole * sizeof record));
        if (!follow) {
            show(record, *model, false);
            return kExitShown;
        }
        if (!shown || std::memcmp(&*shown, &record, sizeof record) != 0) {
            show(record, *model, true);
            shown = record;
        }
    }
}
