/*
 * Dumps what a print filter run was given into log files when debug mode is on, and manages the
 * file meant for a copy of the job data. The entry points at the end run workers from the unnamed
 * namespace and turn an allocation failure into -1; below debug mode they make no file and return
 * 0. Both dumps build a file name, create the file and send formatted lines through one small
 * writer. The job data copy instead stays open across calls in two globals, which are set together
 * on creation and reset together on closing. Separate helpers copy one descriptor to another until
 * the input ends, a limit is met or the job is canceled.
 */
#include "diagnostics/debug_files.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "diagnostics/debug_mode.h"
#include "diagnostics/diag_file.h"
#include "job/canceled.h"

// The PPD interface is deprecated in CUPS 2.x but is the one the printing
// system hands the filter.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

Boolean gIsOpenPrnDatFile = 0;
// Holds -1 while no copy is open. The number counts only while gIsOpenPrnDatFile is set, so change
// the two together.
int gPrnDatFileFd = -1;

namespace {

using vl::diag::formatText;
using vl::diag::UniqueFd;

// Largest block read in one round of copyFileFd. It also bounds how much is copied between two
// looks at the cancel state.
constexpr std::size_t kCopyBufferSize = 65536;

// Lets PpdFile release the PPD on every way out of writePpdInfo, an exception included. unique_ptr
// does not call it for a null pointer, so a failed open needs no special case.
struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

// The options parsed out of one option string.
class CupsOptions {
  public:
    // Parsing starts from 0 options, so the array holds just what this text gives. The options
    // belong to this object until the destructor frees them.
    explicit CupsOptions(const char* text) : count_(cupsParseOptions(text, 0, &options_)) {}
    ~CupsOptions() { cupsFreeOptions(count_, options_); }
    // A copy would hold the same array pointer, and the second destructor would free it again.
    CupsOptions(const CupsOptions&) = delete;
    CupsOptions& operator=(const CupsOptions&) = delete;

    // Gives 0 when there is no array, so a loop bounded by count() never reaches the unchecked
    // operator[] with a null pointer.
    int count() const { return options_ != nullptr ? count_ : 0; }
    const cups_option_t& operator[](int i) const { return options_[i]; }

  private:
    // Must stay declared before count_. Members are initialized in declaration order, and the
    // initializer of count_ stores the array here; the other way round, the nullptr default would
    // then overwrite that pointer and the options would be lost and leaked.
    cups_option_t* options_ = nullptr;
    int count_ = 0;
};

// The common opening of the debug-file writers: nothing below mode 2, else
// the file's name in the debug directory. False (with `failed` set) when the
// directory cannot be had.
bool debugFileName(const char* base, const char* extension, std::string& name, bool& failed) {
    // Cleared first so that callers can tell the two false results apart: false with `failed`
    // unset means debugging is off and becomes 0, false with it set becomes -1.
    failed = false;
    if (getDebugMode() < kDebugModeOn) {
        return false;
    }
    std::string dir;
    if (!vl::diag::debugDirectory(dir)) {
        failed = true;
        return false;
    }
    name = vl::diag::diagnosticFileName(dir.c_str(), base, extension);
    return true;
}

// Writes the dump lines of one file, each whole in one write whatever its
// length.
class LineWriter {
  public:
    explicit LineWriter(int fd) : fd_(fd) {}

    // The attribute makes the compiler check the arguments against the format. Its positions are 2
    // and 3 because the hidden `this` counts as argument 1.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const std::string text = vl::diag::formatTextV(format, args);
        va_end(args);
        vl::diag::writeAll(fd_, text);
    }
    // "<label> = <value>\n", or "<label> = NULL\n" for a null text member.
    void text(const char* label, const char* value) {
        // The value is passed as an argument, not as the format, so a percent sign inside PPD text
        // is printed as it stands. The null test is needed because %s with a null pointer is
        // undefined.
        if (value != nullptr) {
            line("%s = %s\n", label, value);
        } else {
            line("%s = NULL\n", label);
        }
    }

  private:
    // Borrowed from the caller, which must keep the descriptor open as long as this writer is
    // used; nothing here closes it.
    int fd_;
};

// Returns null for a value outside the listed ones, which makes dumpPpd print the number instead:
// an unlisted 42 comes out as "colorspace = 42".
const char* colorSpaceName(ppd_cs_t space) {
    switch (space) {
        case PPD_CS_CMYK:
            return "PPD_CS_CMYK";
        case PPD_CS_CMY:
            return "PPD_CS_CMY";
        case PPD_CS_GRAY:
            return "PPD_CS_GRAY";
        case PPD_CS_RGB:
            return "PPD_CS_RGB";
        case PPD_CS_RGBK:
            return "PPD_CS_RGBK";
        case PPD_CS_N:
            return "PPD_CS_N";
    }
    return nullptr;
}

// Null for an unlisted value, as in colorSpaceName; dumpOption then prints the number.
const char* uiName(ppd_ui_t ui) {
    switch (ui) {
        case PPD_UI_BOOLEAN:
            return "PPD_UI_BOOLEAN";
        case PPD_UI_PICKONE:
            return "PPD_UI_PICKONE";
        case PPD_UI_PICKMANY:
            return "PPD_UI_PICKMANY";
    }
    return nullptr;
}

// Follows the same rule: null leaves the number to dumpOption.
const char* sectionName(ppd_section_t section) {
    switch (section) {
        case PPD_ORDER_ANY:
            return "PPD_ORDER_ANY";
        case PPD_ORDER_DOCUMENT:
            return "PPD_ORDER_DOCUMENT";
        case PPD_ORDER_EXIT:
            return "PPD_ORDER_EXIT";
        case PPD_ORDER_JCL:
            return "PPD_ORDER_JCL";
        case PPD_ORDER_PAGE:
            return "PPD_ORDER_PAGE";
        case PPD_ORDER_PROLOG:
            return "PPD_ORDER_PROLOG";
    }
    return nullptr;
}

// The keyword, default choice and texts are character arrays inside the CUPS structures, so they
// cannot be null and go straight to %s. The choice code is a pointer and may be null, hence
// out.text for it.
void dumpOption(LineWriter& out, const ppd_option_t& option) {
    out.line("option conflicted = %d\n", option.conflicted);
    out.line("option keyword = %s\n", option.keyword);
    out.line("option defchoice = %s\n", option.defchoice);
    out.line("option text = %s\n", option.text);
    if (const char* ui = uiName(option.ui)) {
        out.line("option ui = %s\n", ui);
    } else {
        out.line("option ui = %d\n", static_cast<int>(option.ui));
    }
    if (const char* section = sectionName(option.section)) {
        out.line("option section = %s\n", section);
    } else {
        out.line("option section = %d\n", static_cast<int>(option.section));
    }
    out.line("option order = %f\n", static_cast<double>(option.order));
    out.line("option num_choices = %d\n", option.num_choices);
    // The pointer is tested along with the index, so a count without an array prints no choices
    // rather than reading through null.
    for (int i = 0; option.choices != nullptr && i < option.num_choices; ++i) {
        const ppd_choice_t& choice = option.choices[i];
        out.line("choice choice = %s\n", choice.choice);
        out.line("choice text = %s\n", choice.text);
        out.text("choice code", choice.code);
    }
}

// Calls itself for subgroups, which have the same type as groups. Lines are not indented, so the
// num_options and num_subgroups counts printed before each list are what shows a reader where
// nesting begins and ends.
void dumpGroup(LineWriter& out, const ppd_group_t& group) {
    out.line("group text = %s\n", group.text);
    out.line("group name = %s\n", group.name);
    out.line("num_options = %d\n", group.num_options);
    for (int i = 0; group.options != nullptr && i < group.num_options; ++i) {
        dumpOption(out, group.options[i]);
    }
    out.line("num_subgroups = %d\n", group.num_subgroups);
    for (int i = 0; group.subgroups != nullptr && i < group.num_subgroups; ++i) {
        dumpGroup(out, group.subgroups[i]);
    }
}

// Each count is printed before its array is tested, so the log shows the count even when the array
// is null. Members that are plain pointers go through out.text; those that are arrays go through
// out.line.
void dumpPpd(LineWriter& out, const ppd_file_t& ppd) {
    out.line("language_level = %d\n", ppd.language_level);
    out.line("color_device = %d\n", ppd.color_device);
    out.line("variable_sizes = %d\n", ppd.variable_sizes);
    out.line("accurate_screens = %d\n", ppd.accurate_screens);
    out.line("contone_only = %d\n", ppd.contone_only);
    out.line("landscape = %d\n", ppd.landscape);
    out.line("model_number = %d\n", ppd.model_number);
    out.line("manual_copies = %d\n", ppd.manual_copies);
    out.line("throughput = %d\n", ppd.throughput);
    if (const char* space = colorSpaceName(ppd.colorspace)) {
        out.line("colorspace = %s\n", space);
    } else {
        out.line("colorspace = %d\n", static_cast<int>(ppd.colorspace));
    }
    out.text("patches", ppd.patches);

    out.line("num_emulations = %d\n", ppd.num_emulations);
    if (ppd.emulations != nullptr) {
        for (int i = 0; i < ppd.num_emulations; ++i) {
            const ppd_emul_t& emulation = ppd.emulations[i];
            // The start and stop strings can each be null independently, so each is turned into
            // finished text before the shared line is put together.
            const std::string start =
                emulation.start != nullptr ? formatText("start=%s", emulation.start) : "start=NULL";
            const std::string stop =
                emulation.stop != nullptr ? formatText("stop=%s", emulation.stop) : "stop=NULL";
            out.line("emulation name = %s (%s%s)\n", emulation.name, start.c_str(), stop.c_str());
        }
    } else {
        out.line("num_emulations = NULL\n");
    }

    out.text("jcl_begin", ppd.jcl_begin);
    out.text("jcl_ps", ppd.jcl_ps);
    out.text("jcl_end", ppd.jcl_end);
    out.text("lang_encoding", ppd.lang_encoding);
    out.text("lang_version", ppd.lang_version);
    out.text("modelname", ppd.modelname);
    out.text("ttrasterizer", ppd.ttrasterizer);
    out.text("manufacturer", ppd.manufacturer);
    out.text("product", ppd.product);
    out.text("nickname", ppd.nickname);
    out.text("shortnickname", ppd.shortnickname);

    out.line("num_groups = %d\n", ppd.num_groups);
    if (ppd.groups != nullptr) {
        for (int i = 0; i < ppd.num_groups; ++i) {
            dumpGroup(out, ppd.groups[i]);
        }
    } else {
        out.line("groups = NULL\n");
    }

    out.line("num_sizes = %d\n", ppd.num_sizes);
    if (ppd.sizes != nullptr) {
        for (int i = 0; i < ppd.num_sizes; ++i) {
            const ppd_size_t& size = ppd.sizes[i];
            out.line("size marked = %d\n", size.marked);
            out.line("size name = %s\n", size.name);
            // Sizes and margins are in points, 1/72 inch: A4 shows as about 595 by 842.
            out.line("size (width, length) = (%f, %f)\n", static_cast<double>(size.width),
                     static_cast<double>(size.length));
            out.line("size (left, bottom, right, top) = (%f, %f, %f, %f)\n",
                     static_cast<double>(size.left), static_cast<double>(size.bottom),
                     static_cast<double>(size.right), static_cast<double>(size.top));
        }
    } else {
        out.line("sizes = NULL\n");
    }

    out.line("custom_min = (%f, %f)\n", static_cast<double>(ppd.custom_min[0]),
             static_cast<double>(ppd.custom_min[1]));
    out.line("custom_max = (%f, %f)\n", static_cast<double>(ppd.custom_max[0]),
             static_cast<double>(ppd.custom_max[1]));
    // The margins carry the "custom_max" label too.
    out.line("custom_max = (%f, %f, %f, %f)\n", static_cast<double>(ppd.custom_margins[0]),
             static_cast<double>(ppd.custom_margins[1]), static_cast<double>(ppd.custom_margins[2]),
             static_cast<double>(ppd.custom_margins[3]));

    out.line("num_consts = %d\n", ppd.num_consts);
    if (ppd.consts != nullptr) {
        for (int i = 0; i < ppd.num_consts; ++i) {
            const ppd_const_t& constraint = ppd.consts[i];
            out.line("const option1 = %s\n", constraint.option1);
            out.line("const choice1 = %s\n", constraint.choice1);
            out.line("const option2 = %s\n", constraint.option2);
            out.line("const choice2 = %s\n", constraint.choice2);
        }
    } else {
        out.line("consts = NULL\n");
    }

    out.line("num_fonts = %d\n", ppd.num_fonts);
    if (ppd.fonts != nullptr) {
        for (int i = 0; i < ppd.num_fonts; ++i) {
            // Null entries are skipped, so fewer font lines than num_fonts can appear.
            if (ppd.fonts[i] != nullptr) {
                out.line("fonts = %s\n", ppd.fonts[i]);
            }
        }
    } else {
        out.line("fonts = NULL\n");
    }

    out.line("num_profiles = %d\n", ppd.num_profiles);
    if (ppd.profiles != nullptr) {
        for (int i = 0; i < ppd.num_profiles; ++i) {
            const ppd_profile_t& profile = ppd.profiles[i];
            out.line("profiles resolution = %s\n", profile.resolution);
            out.line("profiles media_type = %s\n", profile.media_type);
            out.line("profiles density = %f\n", static_cast<double>(profile.density));
            out.line("profiles gamma = %f\n", static_cast<double>(profile.gamma));
            // The color matrix is 3 by 3; each pass prints one row.
            for (int row = 0; row < 3; ++row) {
                out.line("profiles matrix[%d][0-2] : [%f] [%f] [%f]\n", row,
                         static_cast<double>(profile.matrix[row][0]),
                         static_cast<double>(profile.matrix[row][1]),
                         static_cast<double>(profile.matrix[row][2]));
            }
        }
    } else {
        out.line("profiles = NULL\n");
    }

    out.line("num_filters = %d\n", ppd.num_filters);
    if (ppd.filters != nullptr) {
        for (int i = 0; i < ppd.num_filters; ++i) {
            if (ppd.filters[i] != nullptr) {
                out.line("filters = %s\n", ppd.filters[i]);
            }
        }
    } else {
        out.line("filters = NULL\n");
    }

    out.line("flip_duplex = %d\n", ppd.flip_duplex);
    out.text("protocols", ppd.protocols);
    out.text("pcfilename", ppd.pcfilename);

    out.line("num_attrs = %d\n", ppd.num_attrs);
    out.line("cur_attr = %d\n", ppd.cur_attr);
    if (ppd.attrs != nullptr) {
        for (int i = 0; i < ppd.num_attrs; ++i) {
            // Unlike the groups and sizes, this is an array of pointers, so each entry needs its
            // own null test before use.
            const ppd_attr_t* attr = ppd.attrs[i];
            if (attr == nullptr) {
                continue;
            }
            out.line("attr name = %s\n", attr->name);
            out.line("attr spec = %s\n", attr->spec);
            out.line("attr text = %s\n", attr->text);
            // An attribute without a value gets no value line at all, where out.text would have
            // printed NULL.
            if (attr->value != nullptr) {
                out.line("attr value = %s\n", attr->value);
            }
        }
    } else {
        out.line("attrs = NULL\n");
    }
}

// Returns 0 when the log was made or debugging is off, and -1 when the directory or the file could
// not be had.
int writeFilterParam(int argc, char** argv, char** envp) {
    std::string name;
    bool failed = false;
    if (!debugFileName("filterParam", ".log", name, failed)) {
        return failed ? -1 : 0;
    }
    const UniqueFd fd(vl::diag::createDiagnosticFile(name, O_RDWR));
    if (!fd.valid()) {
        return -1;
    }
    LineWriter out(fd.get());
    const bool haveArguments = argc != 0 && argv != nullptr;
    if (haveArguments) {
        for (int i = 0; i < argc; ++i) {
            if (argv[i] != nullptr) {
                out.line("Command line Argument: argv[%d] = %s\n", i, argv[i]);
            } else {
                out.line("Command line Argument: argv[%d] = NULL\n", i);
            }
        }
    }
    // The environment has no count; the list ends at its first null pointer.
    if (envp != nullptr) {
        for (int i = 0; envp[i] != nullptr; ++i) {
            out.line("Environment Variable: envp[%d] = %s\n", i, envp[i]);
        }
    }
    // Argument 5 holds the options; a shorter vector has none to show.
    if (haveArguments && argc > 5) {
        // CUPS splits the string into name and value pairs, and a bare name gets the value "true":
        // "PageSize=A4 fit-to-page" gives PageSize with A4 and fit-to-page with true.
        const CupsOptions options(argv[5]);
        for (int i = 0; i < options.count(); ++i) {
            out.line("CUPS Opion KEY   : %s\n", options[i].name);
            out.line("CUPS Opion VALUE : %s\n", options[i].value);
        }
    }
    return 0;
}

int writePpdInfo() {
    // Tested here as well as in debugFileName, so that an ordinary job does not spend time parsing
    // the PPD.
    if (getDebugMode() < kDebugModeOn) {
        return 0;
    }
    const char* ppdPath = std::getenv("PPD");
    // An unset PPD variable and a PPD that cannot be opened both leave this null. The function
    // then returns 0 before any log file is made.
    const PpdFile ppd(ppdPath != nullptr ? ppdOpenFile(ppdPath) : nullptr);
    if (!ppd) {
        return 0;
    }
    std::string name;
    bool failed = false;
    if (!debugFileName("ppdInfo", ".log", name, failed)) {
        return failed ? -1 : 0;
    }
    const UniqueFd fd(vl::diag::createDiagnosticFile(name, O_RDWR));
    if (!fd.valid()) {
        return -1;
    }
    LineWriter out(fd.get());
    dumpPpd(out, *ppd);
    return 0;
}

int openJobDataCopy() {
    std::string dir;
    if (getDebugMode() < kDebugModeOn) {
        return 0;
    }
    if (!vl::diag::debugDirectory(dir)) {
        return -1;
    }
    // With a job id of 12 and gSysTime of 1000 the name is sendData_12_1000.prn; without an id it
    // is plain sendData.prn. snprintf cuts a longer name to fit the buffer.
    if (const char* jobId = vl::diag::recordedJobId()) {
        std::snprintf(gJOBDATA_NAME, sizeof gJOBDATA_NAME, "%s_%s_%lu.prn", "sendData", jobId,
                      static_cast<unsigned long>(gSysTime));
    } else {
        std::snprintf(gJOBDATA_NAME, sizeof gJOBDATA_NAME, "%s.prn", "sendData");
    }
    // The new file is made before the earlier copy is closed, so a failure here leaves the
    // descriptor and flag of that copy as they were.
    const int fd = vl::diag::createDiagnosticFile(dir + "/" + gJOBDATA_NAME, O_RDWR);
    if (fd < 0) {
        return -1;
    }
    closeJobDataFile();  // a copy made earlier in this process ends here
    // Stored only after the close above, which would otherwise close the new file and clear the
    // flag.
    gPrnDatFileFd = fd;
    gIsOpenPrnDatFile = 1;
    return 0;
}

}  // namespace

namespace vl::diag {

// Returns -1 only when the buffer cannot be allocated, and `complete` is then left as the caller
// set it. Otherwise it returns 0, and `complete` turns false when the copy stopped on a cancel,
// the limit or a failed write.
int copyFileFd(int source, int destination, bool& complete, std::uint64_t limit) {
    std::vector<char> buffer;
    try {
        buffer.resize(kCopyBufferSize);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    complete = true;
    std::uint64_t copied = 0;
    for (;;) {
        if (isCanceled()) {
            complete = false;
            break;
        }
        const ssize_t n = read(source, buffer.data(), buffer.size());
        // A read interrupted by a signal moved no data and is tried again, after another look at
        // the cancel state.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(n);
        // `copied` never exceeds `limit`, so the subtraction cannot wrap, while adding count to
        // copied could. The test comes before the write, so a block that would pass the limit is
        // dropped whole: with a limit of 100000 and 65536 copied, 34464 remain, and a block of
        // 40000 ends the copy at 65536 bytes.
        if (count > limit - copied || !writeAll(destination, {buffer.data(), count})) {
            complete = false;
            break;
        }
        copied += count;
    }
    return 0;
}

}  // namespace vl::diag

int outputFilterParam(int argc, char** argv, char** envp) {
    try {
        return writeFilterParam(argc, argv, envp);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// If memory runs out during the dump, unwinding closes the PPD before -1 is returned; lines
// already written stay in the log.
int outputPPDInfo() {
    try {
        return writePpdInfo();
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// The path strings are built before the globals change, so running out of memory there leaves an
// earlier copy recorded as open.
int createJobDataFile() {
    try {
        return openJobDataCopy();
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// May be called at any time: without an open copy it does nothing and returns 0. The flag is
// cleared before the close, and both globals are reset even if closing fails, so a second call
// cannot close a descriptor number that has since been given to another file.
int closeJobDataFile() {
    if (!gIsOpenPrnDatFile) {
        return 0;
    }
    gIsOpenPrnDatFile = 0;
    const int result = close_logFile(gPrnDatFileFd);
    gPrnDatFileFd = -1;
    return result;
}

int output_File(const char* path, int destination) {
    if (path == nullptr) {
        return -1;
    }
    int opened = -1;
    // Non-blocking, so that a FIFO under the name cannot stall the open.
    if (open_logFile2(path, &opened, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0) != 0) {
        return -1;
    }
    // Takes over the source descriptor for the rest of the function. The destination stays the
    // caller's to close.
    const UniqueFd fd(opened);
    // A FIFO that nobody is writing to reads as ended at once, so the result is 0 with nothing
    // copied.
    return copy_FileFd(fd.get(), destination);
}

int copy_FileFd(int source, int destination) {
    // The flag is not passed on, so 0 from this form does not tell a full copy from one cut short.
    // Callers that need the difference use copyFileFd.
    bool complete = false;
    return vl::diag::copyFileFd(source, destination, complete);
}
