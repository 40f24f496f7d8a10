/*
 * Checks parse_render_command_line, with frame_chosen and uses_other_machines, by passing argument
 * lists through parse, which adds the program name and collects the command, options and problem.
 * Accepted lines are checked field by field. Wrong lines must give WRONG and the exact problem
 * text, so any change to a parser message has to be made here as well.
 */
#include "render/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meridex {

namespace {

// Value-initialized in parse, so problem stays empty unless the parser writes it, and options keep
// their defaults wherever the line leaves them alone.
struct Parsed {
  RenderCommand command;
  RenderOptions options;
  std::string problem;
};

// Takes args by value so it can insert argv[0] first; the c_str pointers are taken only after
// that, and args is not touched again before the call.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "meridex-render");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p{};
  p.command = parse_render_command_line(static_cast<int>(argv.size()), argv.data(), p.options, p.problem);
  return p;
}

TEST(RenderCommandLine, AcceptedLinesSetTheirOptions) {
  {
    // Everything after the first -- past ROOT goes to povray as given, even a second -- and dash
    // arguments; -j 4 and --fps=12 show a separate and an attached value.
    const Parsed p = parse({"-j", "4", "--fps=12", "orbit", "--no-gif", "--no-sheet", "--no-page", "--", "+W640", "--", "-x"});
    ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
    EXPECT_EQ(p.options.root, "orbit");
    EXPECT_EQ(p.options.jobs, "4");

    EXPECT_EQ(p.options.fps, 12);
    EXPECT_FALSE(p.options.gif);
    EXPECT_FALSE(p.options.sheet);
    EXPECT_FALSE(p.options.page);
    // Flags the line does not mention keep their defaults: video on, watch and preview off.
    EXPECT_TRUE(p.options.video);
    EXPECT_FALSE(p.options.watch || p.options.preview);
    EXPECT_EQ(p.options.povray, (std::vector<std::string>{"+W640", "--", "-x"}));
  }
  {
    // Leading zeros go: parallel, sbatch and the pool read the same number.
    const Parsed p = parse({"-j", "0000000001", "r"});
    ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
    EXPECT_EQ(p.options.jobs, "1");
    // The percent sign survives the stripping, so 007% becomes 7%.
    EXPECT_EQ(parse({"--jobs=007%", "r"}).options.jobs, "7%");
  }
  {
    const Parsed p = parse({"--watch", "--preview", "--no-video", "--no-plot", "orbit"});
    ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
    EXPECT_TRUE(p.options.watch && p.options.preview);
    EXPECT_FALSE(p.options.video || p.options.plot);
    EXPECT_TRUE(p.options.gif && p.options.sheet && p.options.page);
  }
  {
    // Attached values, repeated lists, combined flags, a root after --.
    const Parsed p = parse({"-j50%", "-S:,a@b", "--sshlogin=4/c", "-ilook dir", "--include=x[1].inc", "-fq",
                            "--ssh", "ssh -p 2222", "--", "-lead"});
    ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
    // After --, a dash-led argument is the ROOT, and nothing after it means no povray options.
    EXPECT_EQ(p.options.root, "-lead");
    EXPECT_EQ(p.options.jobs, "50%");
    // -S splits at commas and appends across repeats: ':,a@b' gives two entries and --sshlogin=4/c
    // a third.
    EXPECT_EQ(p.options.logins, (std::vector<std::string>{":", "a@b", "4/c"}));
    // -i values stay whole, spaces and brackets included, one entry per option.
    EXPECT_EQ(p.options.includes, (std::vector<std::string>{"look dir", "x[1].inc"}));
    EXPECT_EQ(p.options.ssh, "ssh -p 2222");
    EXPECT_TRUE(p.options.force && p.options.quiet);
    EXPECT_TRUE(p.options.povray.empty());
    // a@b is not ':', so another machine is in use.
    EXPECT_TRUE(uses_other_machines(p.options));
  }
  {
    // sbatch's options in the order given, each as one argument.
    const Parsed p = parse({"--slurm", "--partition", "gpu", "--time=0:10:00", "--account", "a b",
                            "--sbatch-option=--qos=low", "-j", "8", "r"});
    ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
    EXPECT_TRUE(p.options.slurm);
    // Separate values are joined as --partition=gpu, a space stays inside one argument, and
    // --sbatch-option loses its own name; -j 8 is accepted with --slurm because it is a whole
    // number.
    EXPECT_EQ(p.options.sbatch,
              (std::vector<std::string>{"--partition=gpu", "--time=0:10:00", "--account=a b", "--qos=low"}));
  }
  {
    // The video controls: ffmpeg's options as given, each one argument,
    // even those that look like options of meridex-render.
    const Parsed p = parse({"--video-option=-crf", "--video-option", "12", "--video-option", "--clean", "--lossless",
                            "--gif-width=160", "--audio", "a b.ogg", "--clean", "r"});
    ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
    // --video-option takes the next argument even when it reads --clean, so only the later --clean
    // sets clean.
    EXPECT_EQ(p.options.video_options, (std::vector<std::string>{"-crf", "12", "--clean"}));
    EXPECT_TRUE(p.options.lossless && p.options.clean);
    EXPECT_EQ(p.options.gif_width, 160);
    EXPECT_EQ(p.options.audio, "a b.ogg");
    // Only the lossless video: --audio still has one to go into.
    EXPECT_EQ(parse({"--no-video", "--lossless", "--audio=s.wav", "r"}).command, RenderCommand::RUN);
  }
  // ':' alone is this machine only.
  EXPECT_FALSE(uses_other_machines(parse({"-S", ":", "r"}).options));
  // --help wins even after a ROOT, and -h needs none.
  EXPECT_EQ(parse({"r", "--help"}).command, RenderCommand::HELP);
  EXPECT_EQ(parse({"-h"}).command, RenderCommand::HELP);
  EXPECT_EQ(parse({"--version", "r"}).command, RenderCommand::VERSION);
}

TEST(RenderCommandLine, FramesImagesAndPad) {
  const Parsed p = parse({"--frames", "10-20,30,40-", "--images=out dir", "--pad", "r"});
  ASSERT_EQ(p.command, RenderCommand::RUN) << p.problem;
  EXPECT_EQ(p.options.images, "out dir");
  EXPECT_TRUE(p.options.pad);
  const struct {
    std::int64_t k;
    bool chosen;
  } frames[] = {{0, false}, {9, false}, {10, true}, {20, true}, {21, false}, {30, true}, {31, false}, {40, true},
                {123456, true}};
  // 10-20 covers 10 through 20, 30 covers only itself and 40- has no end, so 123456 is chosen
  // while 9, 21 and 31 are not.
  for (const auto& f : frames) EXPECT_EQ(frame_chosen(p.options, f.k), f.chosen) << f.k;
  const Parsed upto = parse({"--frames=-2,5", "r"});
  ASSERT_EQ(upto.command, RenderCommand::RUN) << upto.problem;
  // A leading dash starts the range at 0: -2,5 picks 0 through 2 and 5, but not 3.
  EXPECT_TRUE(frame_chosen(upto.options, 0) && frame_chosen(upto.options, 2) && frame_chosen(upto.options, 5));
  EXPECT_FALSE(frame_chosen(upto.options, 3));
  const Parsed all = parse({"r"});
  // Without --frames every frame is chosen, --pad is off and images is empty.
  EXPECT_TRUE(frame_chosen(all.options, 7) && !all.options.pad && all.options.images.empty());
  // Refused: empty text, stray commas, letters, a descending 5-3, a bare dash, doubled or extra
  // dashes, a space, and a 19-digit number.
  for (const char* wrong : {"", ",", "1,", "a", "5-3", "-", "1--2", "1-2-3", "1 ,2", "1234567890123456789"}) {
    const Parsed bad = parse({"--frames", wrong, "r"});
    EXPECT_EQ(bad.command, RenderCommand::WRONG) << wrong;
  }
  // The message quotes the text exactly as given.
  EXPECT_EQ(parse({"--frames=x", "r"}).problem,
            "--frames wants frame numbers and ranges such as 10-20,30,40-, not 'x'");
}

TEST(RenderCommandLine, WrongLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Covers a missing ROOT, missing, malformed or out-of-range values (-j 0000 is quoted as typed),
  // a flag given =value, two ROOTs, line breaks, -i paths that are absolute, use .., or name the
  // folder itself, and options that clash with --slurm, --no-video or --no-gif.
  const Case cases[] = {
      {{}, "no ROOT given"},
      {{"--"}, "no ROOT after --"},
      {{"-j"}, "option -j needs a value"},
      {{"--jobs=", "r"}, "option --jobs needs a value"},
      {{"-j", "x", "r"}, "-j wants a number of jobs or a percentage of the cores, not 'x'"},
      {{"-j", "5%%", "r"}, "-j wants a number of jobs or a percentage of the cores, not '5%%'"},
      {{"-j", "0", "r"}, "-j wants at least 1, not '0'"},
      {{"-j", "0000", "r"}, "-j wants at least 1, not '0000'"},
      {{"-j", "0%", "r"}, "-j wants at least 1, not '0%'"},
      {{"--fps", "0", "r"}, "--fps wants 1 to 1000, not '0'"},
      {{"--fps", "99999999999", "r"}, "--fps wants 1 to 1000, not '99999999999'"},
      {{"--fps", "2.5", "r"}, "--fps wants a whole number of frames per second, not '2.5'"},
      {{"--bogus", "r"}, "unknown option: --bogus"},
      {{"--no-video=1", "r"}, "unknown option: --no-video=1"},
      {{"-fx", "r"}, "unknown option: -fx"},
      {{"r", "s"}, "one ROOT only (povray options go after --): 'r' and 's'"},
      {{""}, "the ROOT is empty"},
      {{"r/"}, "the ROOT names a folder: 'r/'; give the root name, e.g. orbit for orbit.pov"},
      {{"a\nb"}, "a ROOT with a line break is not supported"},
      {{"r", "--", "+W1\n"}, "a povray option with a line break is not supported"},
      {{"-S", "a\nb", "r"}, "a login with a line break is not supported"},
      {{"-i", "/etc/hosts", "r"}, "-i /etc/hosts: name it relative to the folder of the scene files"},
      {{"-i", "../r", "r"}, "-i ../r: name something inside the folder of the scene files, without '..'"},
      {{"-i", "a/../../r", "r"}, "-i a/../../r: name something inside the folder of the scene files, without '..'"},
      {{"-i", "a/..", "r"}, "-i a/..: name something inside the folder of the scene files, without '..'"},
      {{"-i", ".", "r"}, "-i wants a file or folder inside the folder of the scene files, not '.'"},
      {{"-i", "./", "r"}, "-i wants a file or folder inside the folder of the scene files, not './'"},
      {{"-i", "a\nb", "r"}, "-i wants a name without a line break"},
      {{"--partition", "p", "r"}, "--partition, --time, --account and --sbatch-option go with --slurm"},
      {{"--slurm", "-S", "h", "r"}, "--slurm and -S cannot be used together"},
      {{"--slurm", "-j", "50%", "r"}, "with --slurm, -j wants a number of tasks at once, not a percentage"},
      {{"--slurm", "--sbatch-option", "-x\nb", "r"}, "an sbatch option with a line break is not supported"},
      {{"--video-option"}, "option --video-option needs a value"},
      {{"--no-video", "--video-option=-crf", "r"}, "--video-option is for ROOT.mp4, which --no-video leaves out"},
      {{"--video-option", "a\nb", "r"}, "a video option with a line break is not supported"},
      {{"--audio=", "r"}, "option --audio needs a value"},
      {{"--no-video", "--audio", "s.wav", "r"}, "--audio goes into a video: --no-video leaves none (add --lossless)"},
      {{"--gif-width", "0", "r"}, "--gif-width wants a width of 1 to 10000 pixels, not '0'"},
      {{"--gif-width", "12x", "r"}, "--gif-width wants a width of 1 to 10000 pixels, not '12x'"},
      {{"--gif-width", "99999999999", "r"}, "--gif-width wants a width of 1 to 10000 pixels, not '99999999999'"},
      {{"--no-gif", "--gif-width", "80", "r"}, "--gif-width goes with the GIF, which --no-gif leaves out"},
      {{"--lossless=1", "r"}, "unknown option: --lossless=1"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    // The expected text is streamed as the failure note, so a failing case can be found without
    // its index.
    EXPECT_EQ(p.command, RenderCommand::WRONG) << c.problem;
    EXPECT_EQ(p.problem, c.problem);
  }
}

}  // namespace

}  // namespace meridex
