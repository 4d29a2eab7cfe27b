// cli/temporary.h: the one temporary file a signal removes (cli/cli.h's
// setUpSignals), for the writers of cli/replace_file.cc. Internal to cli.

#ifndef D88MUS_CLI_TEMPORARY_H_
#define D88MUS_CLI_TEMPORARY_H_

namespace cli {
namespace internal {

// Holds back SIGTERM, SIGINT and SIGHUP while a temporary file is created
// and noted, or published and forgotten, so that a signal finds it noted
// exactly while it stands under its own name. Nests not.
void holdSignals();
void releaseSignals();

// Notes path (copied; at most the writers' name length) as the temporary
// file a signal removes, or forgets it.
void noteTemporary(const char* path);
void forgetTemporary();

}  // namespace internal
}  // namespace cli

#endif  // D88MUS_CLI_TEMPORARY_H_
