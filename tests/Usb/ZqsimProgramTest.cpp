// The zqsim program: the command it runs sees the simulated printers
// through libusb, its exit status comes back unchanged, and requests on the
// control socket change the printers while it runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"

namespace {

// status stays -1 when the shell did not exit normally, for example when it was killed by a
// signal.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Each search resumes past the previous match, so matches never overlap: "aa" is found once in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class ZqsimProgram : public testing::Test {
protected:
    testsupport::TempDir dir;

    // Runs zqsim with the arguments, already quoted for the shell.
    RunResult Zqsim(const std::string& args) {
        const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
        // Both streams go to files in the test's folder, and each call overwrites them. stdin
        // comes from /dev/null, so nothing zqsim runs can wait on the terminal.
        const std::string command = "'" ZQSIM_PATH "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
        const int raw = std::system(command.c_str());
        RunResult run;
        // WEXITSTATUS is only meaningful after a normal exit, which is why other outcomes map to
        // -1.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = Slurp(out);
        run.err = Slurp(err);
        return run;
    }

    // A shell script for zqsim to run, written to the test's folder.
    std::string Script(const std::string& body) {
        // With set -u, an unset variable stops the script. The path that Write returns is quoted
        // for the shell.
        return "sh '" + dir.Write("script.sh", "set -u\n" + body) + "'";
    }
};

TEST_F(ZqsimProgram, ExitsWithTheCommandsStatus) {
    struct Case {
        std::string command;
        int status;
    };
    // A command killed by SIGTERM should make zqsim exit with 128 + 15, and one that cannot be
    // found with 127. These are the statuses a shell gives for the same outcomes.
    for (const Case& c : {Case{"true", 0}, Case{"sh -c 'exit 7'", 7}, Case{"sh -c 'kill -TERM $$'", 128 + 15},
                          Case{"/nonexistent/zq-command", 127}}) {
        const RunResult run = Zqsim("--quiet -- " + c.command);
        EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.err;
    }
}

TEST_F(ZqsimProgram, CommandFindsAndQueriesEveryPrinterThroughLibusb) {
    const RunResult run = Zqsim(
        "--printer 'serial=\"ZQ 000001\",deviceid=MFG:KESTRAD SYSTEMS;MDL:ZQ;' "
        "--printer serial=B,deviceid='MDL:ZQ;SN:SECOND;' -- '" LIST_PRINTERS_PATH "' --device-id");
    // The listing program exits with the number of printers it found, which the control test also
    // relies on through its "count" lines. Both printers sit on bus 001.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "printer 001-"), 2) << run.out;
    // The first deviceid shows that a quoted field can hold spaces, and the second that a field
    // quoted for the shell can hold semicolons.
    EXPECT_NE(run.out.find("id MFG:KESTRAD SYSTEMS;MDL:ZQ;\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("id MDL:ZQ;SN:SECOND;\n"), std::string::npos) << run.out;
    // The summary at the end names each printer.
    EXPECT_NE(run.err.find("printer 1 (\"ZQ 000001\"): 0 prints received"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("printer 2 (\"B\"): 0 prints received"), std::string::npos) << run.err;
}

// A command that watches the bus, as the daemon does, is told when a
// printer is pulled out and plugged in again (as a new device).
TEST_F(ZqsimProgram, CommandHearsOfUnplugAndPlug) {
    // The command given to --watch unplugs and replugs printer 1 while the watcher runs. The
    // printer comes back with a new number, 003, in place of 002.
    const RunResult run = Zqsim("--quiet -- '" LIST_PRINTERS_PATH "' --watch \"'" ZQSIM_PATH
                                "' --send unplug 1 && '" ZQSIM_PATH "' --send plug 1\"");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "arrived 001-002\nleft 001-002\narrived 001-003\n") << run.err;
}

TEST_F(ZqsimProgram, ControlRequestsChangeThePrintersWhileTheCommandRuns) {
    const std::string list = "'" LIST_PRINTERS_PATH "'";
    const std::string send = "'" ZQSIM_PATH "' --send";
    // Every request echoes its exit status, which makes failures visible: unplugging a printer
    // that is already out, naming printer 3 when only two exist, and an unknown request each give
    // 1.
    const RunResult run = Zqsim("--quiet --printer serial=A --printer serial=B -- " +
                          Script(list + "; echo \"count $?\"\n" +                            //
                                 send + " unplug 1; echo \"unplug $?\"\n" +                  //
                                 list + "; echo \"count $?\"\n" +                            //
                                 send + " unplug 1; echo \"unplug again $?\"\n" +            //
                                 send + " plug 1; echo \"plug $?\"\n" +                      //
                                 list + "; echo \"count $?\"\n" +                            //
                                 send + " set 2 deviceid \"MDL:CHANGED;\"; echo \"set $?\"\n" +  //
                                 send + " status 2 1000; echo \"status $?\"\n" +             //
                                 send + " fault 2 noanswer 1; echo \"fault $?\"\n" +         //
                                 send + " prints 2; echo \"prints $?\"\n" +                  //
                                 send + " set 3 media PC410; echo \"no printer $?\"\n" +     //
                                 send + " warp 1; echo \"unknown $?\"\n" +                   //
                                 list + " --device-id | grep '^id'\n"));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected =
        "count 2\n"
        "unplug 0\n"
        "count 1\n"
        "unplug again 1\n"
        "plug 0\n"
        "count 2\n"
        "set 0\n"
        "status 0\n"
        "fault 0\n"
        "prints 0\n"
        "no printer 1\n"
        "unknown 1\n";
    std::string out;  // without the listings
    std::istringstream lines(run.out);
    // Only the echo lines are kept, by dropping lines that begin with "printer " or "id ". The
    // listings vary with the bus, while the echo lines can be compared exactly.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("printer ", 0) != 0 && line.rfind("id ", 0) != 0) out += line + "\n";
    EXPECT_EQ(out, expected) << run.out << run.err;
    // The final listing shows that the set request changed printer 2's device ID while the command
    // was running.
    EXPECT_NE(run.out.find("id MDL:CHANGED;"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("error: printer 1 is not plugged in"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error: no printer \"3\""), std::string::npos) << run.err;
}

// The bus's requests: halting an endpoint the printer has (as its --printer
// fields built it), late and slow replies, and the kernel printer driver's
// state, bound at plug-in unless the printer is lenient.
TEST_F(ZqsimProgram, BusRequestsActOnThePrinterAsBuilt) {
    const std::string send = "'" ZQSIM_PATH "' --send";
    // Printer 1 moves its in endpoint to 0x85 and has an interrupt endpoint, so 0x82 no longer
    // exists on it. Printer 2 is lenient, so the driver is left unbound, and it has no interrupt
    // endpoint.
    const RunResult run = Zqsim("--quiet --printer in=0x85,interrupt=1 --printer lenient=1,speed=full -- " +
                                Script(send + " driver 1; echo \"driver $?\"\n" +                     //
                                       send + " driver 2; echo \"driver $?\"\n" +                     //
                                       send + " stall 1 0x85; echo \"stall in $?\"\n" +              //
                                       send + " stall 1 0x83; echo \"stall interrupt $?\"\n" +        //
                                       send + " stall 1 0x82; echo \"stall missing $?\"\n" +          //
                                       send + " stall 2 0x83; echo \"stall no interrupt $?\"\n" +     //
                                       send + " replydelay 1 250; echo \"delay $?\"\n" +              //
                                       send + " replydelay 1 soon; echo \"bad delay $?\"\n" +         //
                                       send + " replypackets 2 8; echo \"pieces $?\"\n" +             //
                                       send + " replypackets 2 -8; echo \"bad pieces $?\"\n" +        //
                                       send + " unplug 2; " + send + " stall 2 0x82; echo \"unplugged $?\"\n"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "usblp bound detaches=0 attaches=0 probes=0\n"
              "driver 0\n"
              "usblp unbound detaches=0 attaches=0 probes=0\n"
              "driver 0\n"
              "stall in 0\n"
              "stall interrupt 0\n"
              "stall missing 1\n"
              "stall no interrupt 1\n"
              "delay 0\n"
              "bad delay 1\n"
              "pieces 0\n"
              "bad pieces 1\n"
              "unplugged 1\n")
        << run.err;
    EXPECT_NE(run.err.find("error: printer 1 has no endpoint \"0x82\""), std::string::npos) << run.err;
}

TEST_F(ZqsimProgram, RefusesPrintersItCannotBuild) {
    // Each field is one that zqsim must reject, and each rejection must give status 2 and an error
    // naming --printer before the command is run.
    for (const char* fields : {"speed=slow", "out=0x81", "in=0x02", "in=0x90", "out=0x100", "alt=2", "zlp=yes",
                               "lenient=", "plugged=2"}) {
        const RunResult run = Zqsim(std::string("--quiet --printer ") + fields + " -- true");
        EXPECT_EQ(run.status, 2) << fields;
        EXPECT_NE(run.err.find("zqsim: --printer: "), std::string::npos) << fields << "\n" << run.err;
    }
}

}  // namespace
