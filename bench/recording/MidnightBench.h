#pragma once

#include <QString>

// The recording engine's memory as many channels cross midnight at once, against the same
// streams crossing noon (see bench/README.md, "recording").
namespace midnightbench {

// Runs the sides, each in a process of its own (program: this executable), and prints
// their figures. False when it could not measure; *met says whether the goal was met,
// *why what missed it.
bool run(const QString &program, bool *met, QString *why);

// The body of one side's process: bench_recording --midnight-child noon|midnight <folder>.
int child(int argc, char *argv[]);

} // namespace midnightbench
