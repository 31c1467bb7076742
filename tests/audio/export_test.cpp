// export_test.cpp: cadnzplay -o FILE.wav and FILE.flac as a user meets them: the same file on
// every run, the rate, an interrupted or failed export that leaves nothing behind, and the
// one-line messages of playing without a sound device or a SoundFont.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "tests/support/event_pipe.h"
#include "tests/support/child.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/test_env.h"
#include "tests/support/test_soundfont.h"

namespace {

// Names in `dir`, "." and ".." left out.
std::vector<std::string> Names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

uint32_t Le32(const std::string& b, std::size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

class Audio_export : public Platform_test {
protected:
    void SetUp() override {
        Platform_test::SetUp();
        for (const char* name : {"MIDI-SYNTHESIZER", "MIDI-INTERFACE", "CADNZ_CLOCK", "CADNZ_MIDI_OUT",
                                 "CADNZ_SOUNDFONT"})
            unsetenv(name);
        Use_test_soundfont(scratch.path);
        Write_file(scratch.file("S.CDZ"), "V1 Q0 1 I$ V2 H4\n");
    }
    void TearDown() override {
        unsetenv("CADNZ_SOUNDFONT");
        Platform_test::TearDown();
    }
    Child_result Export(const std::vector<std::string>& args, const Env_changes& env = {}) {
        std::vector<std::string> all = args;
        all.push_back(scratch.file("S.CDZ"));
        return Run_child("cadnzplay", all, env, scratch.path);
    }
};

TEST_F(Audio_export, The_same_score_gives_the_same_bytes_at_the_rate_asked) {
    for (const char* name : {"a.wav", "b.wav", "a.flac", "b.flac"}) {
        const Child_result r = Export({"-o", scratch.file(name)});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;   // standard error is no terminal: no progress bar
    }
    const std::string wav = Read_file(scratch.file("a.wav"));
    EXPECT_EQ(wav, Read_file(scratch.file("b.wav")));
    EXPECT_EQ(Read_file(scratch.file("a.flac")), Read_file(scratch.file("b.flac")));
    EXPECT_EQ(Read_file(scratch.file("a.flac")).substr(0, 4), "fLaC");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4) + wav.substr(8, 4), "RIFFWAVE");
    EXPECT_EQ(Le32(wav, 24), 48000u);
    // The score lasts about 1.9 s; then the release, far below 10 s of tail.
    EXPECT_GT(wav.size(), std::size_t(48000 * 4 * 19 / 10));
    EXPECT_LT(wav.size(), std::size_t(48000 * 4 * 8));

    ASSERT_EQ(Export({"--rate", "22050", "-o", scratch.file("low.wav")}).status, 0);
    EXPECT_EQ(Le32(Read_file(scratch.file("low.wav")), 24), 22050u);
}

Loudness_meter Meter_of(const std::string& wav) {
    const Wav_sound w = Read_wav(wav);
    Loudness_meter m;
    Loudness_start(m, 48000);
    Loudness_add(m, w.left.data(), w.right.data(), int(w.left.size()));
    return m;
}

// --gain moves the level by its decibels; --normalize brings the file to its loudness
// (-16 LUFS unless told), the same bytes on every run, through either synthesizer.
TEST_F(Audio_export, Gain_and_normalize_set_the_files_level) {
    ASSERT_EQ(Export({"-o", scratch.file("plain.wav")}).status, 0);
    const double plain = Loudness_integrated(Meter_of(scratch.file("plain.wav")));
    struct Case {
        std::vector<std::string> args;
        double lufs;
        const char* synthesizer;
    };
    const Case cases[] = {
        {{"--gain", "-6"}, plain - 6, ""},
        {{"--gain", "3.5"}, plain + 3.5, ""},
        {{"--normalize"}, -16, ""},
        {{"--normalize=-23"}, -23, ""},
        {{"--normalize"}, -16, "FB-01"},
    };
    for (const Case& c : cases) {
        std::string what = c.synthesizer;
        for (const std::string& a : c.args) what += " " + a;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", scratch.file("a.wav")});
        const Child_result r = Export(args, {{"MIDI-SYNTHESIZER", c.synthesizer}});
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        const Loudness_meter m = Meter_of(scratch.file("a.wav"));
        EXPECT_NEAR(Loudness_integrated(m), c.lufs, 0.1) << what;
        EXPECT_LE(Loudness_true_peak(m), -1.0) << what;
        args.back() = scratch.file("b.wav");
        ASSERT_EQ(Export(args, {{"MIDI-SYNTHESIZER", c.synthesizer}}).status, 0) << what;
        EXPECT_EQ(Read_file(scratch.file("a.wav")), Read_file(scratch.file("b.wav"))) << what;
    }
}

// A true peak that the loudness asked for would lift above -1 dBTP holds the gain down:
// a single short tone asked to -5 LUFS.
TEST_F(Audio_export, Normalize_keeps_the_true_peak_at_minus_1_dbtp) {
    ASSERT_EQ(Export({"--normalize=-5", "-o", scratch.file("a.wav")}).status, 0);
    const Loudness_meter m = Meter_of(scratch.file("a.wav"));
    EXPECT_NEAR(Loudness_true_peak(m), -1.0, 0.1);
    EXPECT_LT(Loudness_integrated(m), -5.5);
}

TEST_F(Audio_export, Gain_and_normalize_go_with_an_audio_file_only) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const Case cases[] = {
        {{"--gain", "loud", "-o", "a.wav"}, "--gain needs a number of decibels from -60 to 24"},
        {{"--gain", "30", "-o", "a.wav"}, "--gain needs a number of decibels from -60 to 24"},
        {{"--normalize=0", "-o", "a.wav"}, "--normalize=LUFS needs a loudness from -70 to -5"},
        {{"--normalize", "-o", "a.mid"}, "--normalize goes with -o FILE.wav or FILE.flac"},
        {{"--gain", "2"}, "--gain goes with -o FILE.wav or FILE.flac"},
        {{"--gain", "2", "--normalize", "-o", "a.wav"}, "--gain or --normalize, not both"},
    };
    for (const Case& c : cases) {
        const Child_result r = Export(c.args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("cadnzplay: ") + c.line);
    }
}

// Any signal while rendering (Ctrl+C too, which in playing would only be a stop request):
// the signal's status, no file under the name (the one that stood there is kept), no private
// file beside it, no runtime directory left. A score of five voices at once is rendered by
// instances on threads of their own, which must end with it.
TEST_F(Audio_export, An_export_ended_by_any_signal_leaves_nothing_behind) {
    std::string score = "V1", many;
    for (int i = 0; i < 100; ++i) {   // about nine minutes
        score += " W0 M W1 M";
        many += "V1 W0 V2 W0 V3 W0 V4 W0 V5 W0 M V1 W1 V2 W1 V3 W1 V4 W1 V5 W1 M\n";
    }
    Write_file(scratch.file("LONG.CDZ"), score + "\n");
    Write_file(scratch.file("MANY.CDZ"), many);
    const std::string out = scratch.path + "/out";
    const std::string tmp = scratch.path + "/tmp";
    ASSERT_EQ(std::system(("mkdir " + out + " " + tmp).c_str()), 0);
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool many = false;
    };
    const Case cases[] = {{"song.wav", {SIGINT}},         {"song.flac", {SIGTERM}},
                          {"song.wav", {SIGHUP}},         {"song.wav", {SIGINT, SIGINT}},
                          {"song.wav", {SIGTERM}, true}, {"song.flac", {SIGINT}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + strsignal(c.signals[0]) +
                     (c.signals.size() > 1 ? " twice" : "") + (c.many ? ", five voices" : ""));
        const std::string target = out + "/" + c.name;
        Write_file(target, "the file that stood there");
        Event_pipe pipe(scratch.file("events"));
        const std::string events = "events:" + pipe.path();
        const pid_t pid = Start_child("cadnzplay", {"-o", target, scratch.file(c.many ? "MANY.CDZ" : "LONG.CDZ")},
                                      {{"CADNZ_MIDI_OUT", events.c_str()},
                                       {"CADNZ_RUNTIME_DIR", nullptr},
                                       {"TMPDIR", tmp.c_str()}},
                                      scratch.file("stdout"), scratch.file("stderr"));
        // The second note (of the last voice): 2.8 s rendered.
        const bool rendering = pipe.Read_until(c.many ? " 94 3C 00 3E 40" : " 3C 00 3E 40");
        if (!rendering) kill(pid, SIGKILL);
        ASSERT_TRUE(rendering) << Read_file(scratch.file("stderr"));
        EXPECT_TRUE(Send_signals(pid, c.signals));
        EXPECT_TRUE(pipe.Read_to_end());
        EXPECT_EQ(Wait_child(pid), 128 + c.signals.back()) << Read_file(scratch.file("stderr"));
        EXPECT_EQ(Names_in(out), std::vector<std::string>{c.name});
        EXPECT_EQ(Read_file(target), "the file that stood there");
        EXPECT_EQ(Names_in(tmp), std::vector<std::string>{});
        EXPECT_EQ(Check_loose_ends(pipe.text()).sounding, "") << pipe.text();
        unlink(target.c_str());
    }
}

// The reason of each refusal in the suite's own words, status 1, nothing left behind: a
// missing folder, a FIFO with a reader waiting on it (never opened for it), a full disk (a private tmpfs of 32 KiB, mounted in a namespace of the test's own).
TEST_F(Audio_export, A_target_that_cannot_take_the_file_is_one_line_with_its_reason) {
    const Child_result missing = Export({"-o", scratch.file("missing/song.flac")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Cannot write " + scratch.file("missing/song.flac") +
                               ": No such file or directory\n");

    Event_pipe reader(scratch.file("fifo.wav"));
    const Child_result fifo = Export({"-o", reader.path()});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, "Cannot write " + reader.path() +
                            ": not a regular file (an audio file cannot be fed to a FIFO or a device)\n");

    const std::string disk = scratch.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    for (const char* name : {"song.wav", "song.flac"}) {
        SCOPED_TRACE(name);
        const std::string mount = "mount -t tmpfs -o size=32k tmpfs '" + disk +
                                  "' 2>/dev/null || exit 77; exec \"$0\" -o '" + disk + "/" + name +
                                  "' '" + scratch.file("S.CDZ") + "'";
        const Child_result full = Run_child(
            "/usr/bin/unshare", {"-rm", "sh", "-c", mount, std::string(CADNZ_BIN_DIR) + "/cadnzplay"},
            {}, scratch.path);
        if (full.status == 77) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "Cannot write " + disk + "/" + name + ": No space left on device\n");
    }
}

// Playing with no device, or with no SoundFont: one line each, status 0, and the event log
// the same as without any sound.
TEST_F(Audio_export, Without_a_device_or_a_soundfont_playing_goes_on_silently) {
    const Child_result reference = Export({"--events"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string server = "cadnz-none-" + std::to_string(getpid());
    struct Case {
        Env_changes env;
        std::string line;
    };
    const Case cases[] = {
        {{{"CADNZ_AUDIO", "jack"}, {"JACK_DEFAULT_SERVER", server.c_str()}, {"JACK_NO_START_SERVER", "1"}},
         "No sound device (JACK: no server): playing silently. cadnzplay -o FILE.wav renders the music.\n"},
        {{{"CADNZ_SOUNDFONT", "/nowhere/gm.sf2"}, {"CADNZ_AUDIO", nullptr}},
         "No SoundFont (install timgm6mb-soundfont or set CADNZ_SOUNDFONT): playing silently.\n"},
    };
    for (const Case& c : cases) {
        Env_changes env = c.env;
        env.push_back({"CADNZ_MIDI_OUT", "builtin,events:-"});
        env.push_back({"CADNZ_CLOCK", "virtual"});
        const Child_result r = Export({}, env);
        EXPECT_EQ(r.status, 0) << c.line;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, reference.out) << c.line;
    }
}

}  // namespace
