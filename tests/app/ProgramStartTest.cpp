#include "tests/support/ChildProcess.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

extern char** environ;

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

/** The signals a running process ignores, from /proc; nothing when it is gone. */
std::optional<unsigned long long> ignoredSignals (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("SigIgn:", 0) == 0)
            return std::stoull (line.substr (7), nullptr, 16);
    return std::nullopt;
}

/** Looks at `done` until it holds, for a generous while; whether it did. */
bool eventually (const std::function<bool()>& done, std::chrono::seconds bound = 60s)
{
    for (const auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (20ms);
    }
    return done();
}

/** The real program on the test's display, with a home and a temporary
    folder of its own, looked at from outside. It starts as a desktop starts
    it: every signal at its default and none blocked, whatever this test
    runner ignores, so that only what the program sets itself counts. It has
    no search path, so its file chooser is its own window, which the test can
    answer with a key. Given a file, it opens it, as a command line that
    names one does. Killed at the end if it is still running. */
class ProgramRun
{
public:
    ProgramRun (const fs::path& home, const fs::path& temporary, const fs::path& file = {})
    {
        std::vector<std::string> variables;
        for (char** v = environ; *v != nullptr; ++v)
        {
            const std::string variable (*v);
            if (variable.rfind ("HOME=", 0) != 0 && variable.rfind ("XDG_", 0) != 0
                && variable.rfind ("TMPDIR=", 0) != 0 && variable.rfind ("PATH=", 0) != 0)
                variables.push_back (variable);
        }
        variables.push_back ("HOME=" + home.string());
        variables.push_back ("TMPDIR=" + temporary.string());
        variables.push_back ("PATH=" + (home / "no programs").string());
        std::vector<char*> environment;
        for (auto& v : variables)
            environment.push_back (v.data());
        environment.push_back (nullptr);

        std::string program = QUILLMERE_APP_EXE, opened = file.string();
        char* arguments[] = { program.data(), file.empty() ? nullptr : opened.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t all, none;
        sigfillset (&all);
        sigdelset (&all, SIGKILL);
        sigdelset (&all, SIGSTOP);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, static_cast<short> (POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
        if (::posix_spawn (&child, program.c_str(), &actions, &attributes, arguments, environment.data()) != 0)
            child = 0;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }

    ~ProgramRun()
    {
        if (! status && child > 0)
        {
            ::kill (child, SIGKILL);
            while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
    }

    ProgramRun (const ProgramRun&) = delete;
    ProgramRun& operator= (const ProgramRun&) = delete;

    bool started() const noexcept { return child > 0; }
    pid_t pid() const noexcept { return child; }

    /** Whether it has ended; its wait status is then in `ending`. */
    bool ended()
    {
        int value = 0;
        if (! status && child > 0 && ::waitpid (child, &value, WNOHANG) == child)
            status = value;
        return status.has_value();
    }

    /** How it ended, once it has, as a text a failed comparison shows. */
    std::string ending()
    {
        if (! eventually ([this] { return ended(); }))
            return "still running";
        if (WIFSIGNALED (*status))
            return "killed by signal " + std::to_string (WTERMSIG (*status));
        return "exit " + std::to_string (WEXITSTATUS (*status));
    }

private:
    pid_t child = 0;
    std::optional<int> status;
};

/** Standard output of a shell command. */
std::string outputOf (const std::string& command)
{
    std::string text;
    if (auto* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            text += buffer;
        ::pclose (pipe);
    }
    return text;
}

/** The size of a window; nothing once it is gone. */
std::pair<int, int> sizeOf (const std::string& window)
{
    const auto text = outputOf ("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
    const auto value = [&] (const std::string& key)
    {
        const auto at = text.find (key + "=");
        return at == std::string::npos ? 0 : std::atoi (text.c_str() + at + key.size() + 1);
    };
    return { value ("WIDTH"), value ("HEIGHT") };
}

/** The id of a shown window whose whole title is `title`, once there is one;
    empty when none shows, or the program ended first. One that is gone by the
    time it is measured does not count. A window closes and another opens with
    the same title while the test waits, so an id is used at once and looked
    for again after each wait, never kept. */
std::string windowTitled (const std::string& title, ProgramRun& program, std::chrono::seconds bound = 60s)
{
    std::string id;
    eventually ([&]
    {
        std::istringstream found (outputOf ("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        for (std::string candidate; std::getline (found, candidate);)
            if (sizeOf (candidate).first > 0)
                return ! (id = candidate).empty();
        return program.ended();
    }, bound);
    return id;
}

void click (const std::string& window, int x, int y)
{
    outputOf ("xdotool mousemove --window " + window + " " + std::to_string (x) + " " + std::to_string (y)
              + " click 1");
}

/** Gives the shown window titled `title`, found anew, the keyboard and
    presses `keys` there; nothing when none shows. */
void pressIn (const std::string& title, ProgramRun& program, const std::string& keys)
{
    const auto window = windowTitled (title, program, 0s);
    if (! window.empty())
        outputOf ("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys);
}

/** Clicks into the main window's Loop Start field in seconds, at its place on
    the design canvas; types `typed` there unless it is null, and copies what
    the field then holds. The field takes no click until the recording is
    loaded; what it holds is copied out of it, which shows that the keys went
    there. */
void workLoopStart (ProgramRun& program, const char* typed)
{
    const auto main = windowTitled ("Quillmere 0.9.24", program, 0s);
    if (main.empty())
        return;
    const auto [width, height] = sizeOf (main);
    outputOf ("xdotool windowfocus --sync " + main);
    click (main, width * (377 + 88 / 2) / 1586, height * (629 + 35 + 28 / 2) / 960);
    if (typed != nullptr)
    {
        outputOf ("xdotool key --clearmodifiers ctrl+a");
        outputOf (std::string ("xdotool type --clearmodifiers ") + typed);
    }
    outputOf ("xdotool key --clearmodifiers ctrl+a ctrl+c");
}

double clipboardNumber()
{
    return juce::SystemClipboard::getTextFromClipboard().trim().getDoubleValue();
}

/** Library working folders in `temporary`, by name. */
std::vector<std::string> workingFolders (const fs::path& temporary)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (temporary))
        if (entry.path().filename().string().rfind ("Quillmere-library-", 0) == 0)
            names.push_back (entry.path().filename().string());
    return names;
}

struct ProgramScene
{
    test::TempFolder home, temporary;
    ProgramScene() { fs::create_directories (home / "no programs"); }
};

/** The top-level windows of the test's display as its X server announces
    them, from the moment this is made on. The server keeps what it announces
    until it is read, so no window is missed however briefly it lived; a
    window's title is read as soon as it is announced, and again whenever it
    changes, which tells it while the window still exists. */
class TopLevelWindows
{
public:
    struct Seen
    {
        unsigned long id = 0;
        std::string title;
        int width = 0, height = 0;
        bool mapped = false, everMapped = false;
        int smallestMappedWidth = 0, smallestMappedHeight = 0;
    };

    TopLevelWindows() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, False);
    }

    ~TopLevelWindows()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    TopLevelWindows (const TopLevelWindows&) = delete;
    TopLevelWindows& operator= (const TopLevelWindows&) = delete;

    bool watching() const noexcept { return display != nullptr; }

    /** Takes in what the server announced since the last look, up to now:
        the round trip first brings in what is still on its way. */
    void look()
    {
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow (display))
            {
                seen.push_back ({});
                auto& window = seen.back();
                window.id = event.xcreatewindow.window;
                window.width = event.xcreatewindow.width;
                window.height = event.xcreatewindow.height;
                XSelectInput (display, event.xcreatewindow.window, PropertyChangeMask);
                readTitle (window);
            }
            else if (auto* window = find (announced (event)))
            {
                if (event.type == PropertyNotify)
                    readTitle (*window);
                else if (event.type == ConfigureNotify)
                {
                    window->width = event.xconfigure.width;
                    window->height = event.xconfigure.height;
                }
                else if (event.type == MapNotify)
                {
                    if (! window->everMapped)
                    {
                        window->smallestMappedWidth = window->width;
                        window->smallestMappedHeight = window->height;
                    }
                    window->mapped = window->everMapped = true;
                }
                else if (event.type == UnmapNotify)
                    window->mapped = false;

                if (window->mapped)
                {
                    window->smallestMappedWidth = std::min (window->smallestMappedWidth, window->width);
                    window->smallestMappedHeight = std::min (window->smallestMappedHeight, window->height);
                }
            }
        }
    }

    /** Every window seen, in the order they were made. */
    const std::vector<Seen>& windows() const noexcept { return seen; }

    /** Every window seen, a line each, for a failure to show. */
    std::string described() const
    {
        std::ostringstream text;
        for (const auto& window : seen)
        {
            text << "\n  " << window.id << " '" << window.title << "' " << window.width << "x" << window.height;
            if (window.everMapped)
                text << ", mapped, at least " << window.smallestMappedWidth << "x" << window.smallestMappedHeight;
        }
        return text.str();
    }

private:
    /** The window an announcement is about; for those of the root's
        children, the event's own window field names the root. */
    static unsigned long announced (const XEvent& event)
    {
        switch (event.type)
        {
            case ConfigureNotify: return event.xconfigure.window;
            case MapNotify:       return event.xmap.window;
            case UnmapNotify:     return event.xunmap.window;
            default:              return event.xany.window;
        }
    }

    Seen* find (unsigned long id)
    {
        for (auto& window : seen)
            if (window.id == id)
                return &window;
        return nullptr;
    }

    /** Keeps the last title read: a window already gone has none to read. */
    void readTitle (Seen& window)
    {
        for (const char* name : { "_NET_WM_NAME", "WM_NAME" })
        {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty (display, window.id, XInternAtom (display, name, False), 0, 1024, False,
                                    AnyPropertyType, &type, &format, &count, &after, &data) == Success
                && data != nullptr)
            {
                const std::string title (reinterpret_cast<const char*> (data), format == 8 ? count : 0);
                XFree (data);
                if (! title.empty())
                {
                    window.title = title;
                    return;
                }
            }
        }
    }

    Display* display;
    std::vector<Seen> seen;
};
}

TEST (ProgramStart, AFileSizeLimitFailsWritesInsteadOfEndingTheProgram)
{
    // Under a file-size limit (ulimit -f) the system ends a program that
    // writes past it with SIGXFSZ, unless it ignores the signal; then the
    // write fails with EFBIG and the save reports it. The program starts with
    // the signal at its default even when this runner ignores it, so only
    // the program's own setting is seen.
    ProgramScene scene;
    ProgramRun program (scene.home.path(), scene.temporary.path());
    ASSERT_TRUE (program.started());

    bool ignored = false;
    eventually ([&]
    {
        const auto mask = ignoredSignals (program.pid());
        ignored = mask && ((*mask >> (SIGXFSZ - 1)) & 1u) != 0;
        return ignored || program.ended();
    });
    EXPECT_TRUE (ignored) << (program.ended() ? "Quillmere ended at its start" : "Quillmere does not ignore SIGXFSZ");
}

namespace
{
/** Each step is tried again until what it leads to is seen: a click that
    comes while a window is still being set up may go nowhere. */
bool step (ProgramRun& program, const std::function<void()>& act, const std::function<bool()>& done)
{
    return eventually ([&]
    {
        act();
        return eventually (done, 3s) || program.ended();
    }) && ! program.ended();
}

/** A program whose instrument library was opened from a project, as a person
    does it: "Multisamples", "Import Library...", "Open..." and Return in the
    chooser, which proposes the project. */
struct ProgramWithLibrary : ProgramScene
{
    std::optional<ProgramRun> program;

    /** The library window's id, found anew. */
    std::string libraryWindow() { return windowTitled ("Quillmere - Import Library", *program, 0s); }

    /** Clicks "Open..." on the library's panel. */
    void openChooser()
    {
        const auto library = libraryWindow();
        if (library.empty())
            return;
        const auto panelWidth = sizeOf (library).first - 8;
        click (library, 4 + 20 + (panelWidth - 70) / 4 + 10 + (panelWidth - 70) / 8, 49 + 104);
    }

    /** Starts the program and brings up its library window, none opened
        yet; empty when all went as planned, else what went wrong. */
    std::string showLibraryWindow()
    {
        program.emplace (home.path(), temporary.path());
        auto& run = *program;
        if (! run.started() || windowTitled ("Quillmere 0.9.24", run).empty())
            return "no main window: " + run.ending();

        // "Multisamples" is clicked where it lies on both pages, so that a
        // round that comes again leaves that page showing; "Import
        // Library..." is on that page only, and where the editor shows
        // instead a click there meets nothing. The clicks are handled in
        // turn, so the second finds the page the first showed.
        if (! step (run, [&]
            {
                const auto main = windowTitled ("Quillmere 0.9.24", run, 0s);
                if (main.empty())
                    return;
                const auto width = sizeOf (main).first;
                const int left = std::max (width * 1270 / 1586, width - 225);
                const int right = std::min (width * (1270 + 105) / 1586, width - 35);
                click (main, (left + right) / 2, 16 + 16);
                click (main, width - 535 + 90, 16 + 16);
            },
            [&] { return ! libraryWindow().empty(); }))
            return "no library window: " + run.ending();
        return {};
    }

    /** Empty when all went as planned, else what went wrong. */
    std::string start()
    {
        fs::create_directories (home / "Documents");
        fs::rename (test::writeSampleProject (home.path()), home / "Documents" / "My Library.qmlibrary");
        if (auto failed = showLibraryWindow(); ! failed.empty())
            return failed;
        auto& run = *program;

        if (! step (run, [&] { openChooser(); },
                    [&] { return ! windowTitled ("Import Instrument Library", run, 0s).empty(); }))
            return "no chooser: " + run.ending();
        // Return goes to the chooser while there is one; what it leads to is
        // the library opened, not only the chooser gone.
        const auto opened = [&]
        {
            for (const auto& name : workingFolders (temporary.path()))
                if (fs::exists (temporary / name / "library.json"))
                    return true;
            return false;
        };
        if (! step (run, [&] { pressIn ("Import Instrument Library", run, "Return"); }, opened))
            return "the library was never opened: " + run.ending();
        return {};
    }
};

/** Expects that of the windows `watch` saw, one had the title `title`, that
    no other was ever mapped but those titled `besides` (when given), that
    none of those mapped was ever smaller than `width` x `height`, and that
    the display now holds that one window of the title. */
void expectShownOnce (const TopLevelWindows& watch, const std::string& title, const char* besides, int width, int height)
{
    const auto counts = [besides] (const TopLevelWindows::Seen& window)
    {
        return window.everMapped && (besides == nullptr || window.title != besides);
    };
    std::vector<unsigned long> titled, mapped;
    for (const auto& window : watch.windows())
    {
        if (window.title == title)
            titled.push_back (window.id);
        if (counts (window))
            mapped.push_back (window.id);
    }
    SCOPED_TRACE ("top-level windows seen:" + watch.described());
    ASSERT_FALSE (titled.empty());
    EXPECT_EQ (titled.size(), 1u);
    EXPECT_EQ (mapped, std::vector<unsigned long> { titled.back() });
    for (const auto& window : watch.windows())
        if (counts (window))
        {
            EXPECT_GE (window.smallestMappedWidth, width);
            EXPECT_GE (window.smallestMappedHeight, height);
        }
    EXPECT_EQ (outputOf ("xdotool search --name '^" + title + "$' 2>/dev/null"), std::to_string (titled.back()) + "\n");
}
}

TEST (ProgramStart, ShowsOneMainWindowAtItsOwnSize)
{
    // A window of the program's title that shows at start and is replaced
    // by another flashes on a desktop, and a tool that finds the program by
    // its title may hold on to the one that goes. From its start until the
    // recording it was given is loaded, the program makes one window of its
    // title and maps no other, and that one never shows smaller than the
    // main window may be.
    ASSERT_TRUE (test::findProgram ("xdotool")) << "xdotool is needed to work the program's windows";
    TopLevelWindows watch;
    ASSERT_TRUE (watch.watching()) << "GUI tests need a display; run them under xvfb-run -a";
    ProgramScene scene;
    const auto recording = test::writeTestWav (scene.home / "Cello.wav", 44100, test::steadyTone,
                                               test::StoredLoop { 11025, 33075 });
    ProgramRun program (scene.home.path(), scene.temporary.path(), recording);
    ASSERT_TRUE (program.started());

    // Looked at often until the main window shows, so that the title of each
    // window made on the way is read while that window still exists.
    const auto mainWindowMapped = [&]
    {
        for (const auto& window : watch.windows())
            if (window.everMapped && window.title == "Quillmere 0.9.24")
                return true;
        return false;
    };
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         ! mainWindowMapped() && ! program.ended() && std::chrono::steady_clock::now() < until;)
    {
        watch.look();
        std::this_thread::sleep_for (1ms);
    }
    ASSERT_TRUE (step (program, [&] { watch.look(); workLoopStart (program, nullptr); },
                       [&] { watch.look(); return clipboardNumber() == 0.25; }))
        << program.ending();
    watch.look();

    expectShownOnce (watch, "Quillmere 0.9.24", nullptr, 1280, 800);
}

TEST (ProgramStart, OpensOneLibraryWindowAtItsOwnSize)
{
    // The library window, too, shows once: a window of its title that is
    // mapped and then replaced flashes at the size a window has before it is
    // sized. From the program's start until the library window shows, no
    // window is mapped but the main one and one of the library's title, and
    // that one never shows smaller than it may be resized to; the size it
    // centres at depends on the display.
    ASSERT_TRUE (test::findProgram ("xdotool")) << "xdotool is needed to work the program's windows";
    TopLevelWindows watch;
    ASSERT_TRUE (watch.watching()) << "GUI tests need a display; run them under xvfb-run -a";
    ProgramWithLibrary scene;
    ASSERT_EQ (scene.showLibraryWindow(), "");
    // The window is made, sized and mapped within one call on the program's
    // message thread, and found only once mapped, so one round trip brings in
    // all the server announced on the way. A window made and dropped before
    // it may be gone before its title is read, but it and its mapping are
    // still seen.
    watch.look();

    expectShownOnce (watch, "Quillmere - Import Library", "Quillmere 0.9.24", 1040, 620);
}

TEST (ProgramStart, SigtermEndsTheProgramCleanlyAndRemovesItsLibraryWorkingFolder)
{
    // Logout and shutdown end a program with SIGTERM. Quillmere with a
    // library in use and nothing unsaved ends through its normal shutdown,
    // which removes the library's working folder, instead of leaving it in
    // the temporary folder.
    ASSERT_TRUE (test::findProgram ("xdotool")) << "xdotool is needed to work the program's windows";
    ProgramWithLibrary scene;
    ASSERT_EQ (scene.start(), "");

    ::kill (scene.program->pid(), SIGTERM);
    EXPECT_EQ (scene.program->ending(), "exit 0");
    EXPECT_EQ (workingFolders (scene.temporary.path()), std::vector<std::string> {});
}

TEST (ProgramStart, SigtermWithUnsavedWorkAsksAndTheNextStartClearsUp)
{
    // A library renamed and not saved: SIGTERM asks the close button's
    // question instead of discarding the work unasked. When the system then
    // kills the program, the next start removes what it left.
    ASSERT_TRUE (test::findProgram ("xdotool")) << "xdotool is needed to work the program's windows";
    ProgramWithLibrary scene;
    ASSERT_EQ (scene.start(), "");
    auto& program = *scene.program;

    // One more letter in the library's name field. The edit has landed once
    // "Open..." asks about it; a chooser instead means it has not (the panel
    // was still loading, or the key came first): closed, and tried again.
    ASSERT_TRUE (step (program, [&]
    {
        pressIn ("Import Instrument Library", program, "Escape");
        const auto library = scene.libraryWindow();
        if (library.empty())
            return;
        outputOf ("xdotool windowfocus --sync " + library);
        click (library, 4 + 20 + 95 + 100, 49 + 10 + 32 + 7 + 14);
        outputOf ("xdotool key --clearmodifiers End x");
        scene.openChooser();
    },
    [&] { return ! windowTitled ("Unsaved library changes", program, 0s).empty(); }))
        << program.ending();
    ASSERT_TRUE (step (program, [&] { pressIn ("Unsaved library changes", program, "Escape"); },
                       [&] { return windowTitled ("Unsaved library changes", program, 0s).empty(); }))
        << program.ending();

    const auto left = workingFolders (scene.temporary.path());
    ASSERT_TRUE (step (program, [&] { ::kill (program.pid(), SIGTERM); },
                       [&] { return ! windowTitled ("Discard unexported edits and batch proposals.", program, 0s).empty(); }))
        << program.ending();
    EXPECT_FALSE (program.ended());
    EXPECT_EQ (workingFolders (scene.temporary.path()), left);

    scene.program.reset(); // SIGKILL, as a system that waited long enough sends
    ASSERT_EQ (workingFolders (scene.temporary.path()), left);
    ProgramRun next (scene.home.path(), scene.temporary.path());
    ASSERT_FALSE (windowTitled ("Quillmere 0.9.24", next).empty()) << next.ending();
    EXPECT_EQ (workingFolders (scene.temporary.path()), std::vector<std::string> {});
    ::kill (next.pid(), SIGTERM);
    EXPECT_EQ (next.ending(), "exit 0");
}

TEST (ProgramStart, SigtermAsksAboutALoopPointStillBeingTyped)
{
    // A loop point typed into its field, neither Return pressed nor the field
    // left, is an edit as the close button sees it, and SIGTERM asks about it
    // just the same. The field only clicked into holds nothing to ask about.
    ASSERT_TRUE (test::findProgram ("xdotool")) << "xdotool is needed to work the program's windows";
    const struct
    {
        const char* scene;
        const char* typed; // nothing: the field is left as it shows
        double shown;      // what the field holds then, in seconds
        bool asks;
    } cases[] = {
        { "a loop start typed", "0.3", 0.3, true },
        { "the loop start only clicked into", nullptr, 0.25, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scene);
        ProgramScene scene;
        const auto recording = test::writeTestWav (scene.home / "Cello.wav", 44100, test::steadyTone,
                                                   test::StoredLoop { 11025, 33075 });
        ProgramRun program (scene.home.path(), scene.temporary.path(), recording);
        ASSERT_TRUE (program.started());
        ASSERT_FALSE (windowTitled ("Quillmere 0.9.24", program).empty()) << program.ending();
        ASSERT_TRUE (step (program, [&] { workLoopStart (program, c.typed); },
                           [&] { return clipboardNumber() == c.shown; }))
            << program.ending();

        ::kill (program.pid(), SIGTERM);
        const auto question = windowTitled ("Discard unexported edits and batch proposals.", program);
        if (c.asks)
        {
            EXPECT_FALSE (question.empty()) << program.ending();
            EXPECT_FALSE (program.ended());
        }
        else
        {
            EXPECT_TRUE (question.empty());
            EXPECT_EQ (program.ending(), "exit 0");
        }
    }
}

TEST (ProgramStart, AStartRemovesWorkingFoldersThatNoRunningProgramHolds)
{
    // One folder as a program ended by the system left it, one that a running
    // program holds (its lock held here).
    ProgramScene scene;
    const auto abandoned = scene.temporary / ("Quillmere-library-" + std::string (32, 'a'));
    const auto held = scene.temporary / ("Quillmere-library-" + std::string (32, 'b'));
    for (const auto& folder : { abandoned, held })
    {
        fs::create_directories (folder / "Audio");
        std::ofstream (folder / "Audio" / "tone.wav") << "RIFF";
    }
    const int lock = ::open (held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (lock, 0);
    ASSERT_EQ (::flock (lock, LOCK_EX), 0);

    {
        ProgramRun program (scene.home.path(), scene.temporary.path());
        ASSERT_TRUE (program.started());
        // The folders are looked at before the window is made.
        ASSERT_FALSE (windowTitled ("Quillmere 0.9.24", program).empty()) << program.ending();
        EXPECT_FALSE (fs::exists (abandoned));
        EXPECT_TRUE (fs::exists (held / "Audio" / "tone.wav"));
        ::kill (program.pid(), SIGTERM);
        EXPECT_EQ (program.ending(), "exit 0");
    }
    ::close (lock);
    EXPECT_TRUE (fs::exists (held / "Audio" / "tone.wav"));
}
}
