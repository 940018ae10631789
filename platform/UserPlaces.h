// The user's own places as the system keeps them: the account's home folder, and the checks
// that a folder for the user's private files (the per-user lock, the window's socket) is the
// user's alone. Texts are the system's words or short English phrases, for messages that name
// the folder they are about.
#pragma once

#include <string>

namespace platform {

// The home folder of the account the program runs as, from the system's account records, not
// from the environment (Windows: the profile folder). Empty when the account has none.
std::string AccountHomeDirectory();

// How the system keeps a program's settings and logs for the user when they do not lie beside
// the program: the XDG base directories under the home folder (Linux), or the user's local
// application data (Windows).
enum class UserDataCustom { XdgBaseDirectories, LocalAppData };
UserDataCustom SystemUserDataCustom();

// What tells this user from the others in a per-user name: the effective user id (Linux), the
// user's security identifier (Windows).
std::string CurrentUserIdText();

// Why the folder at `path`, which the session gave for this user's runtime files, may not hold
// them: it cannot be examined, is no folder, belongs to another user, or others may write to it.
// Empty when it may.
std::string SessionFolderProblem(const std::string& path);

// Makes the program's own private folder at `path` when it is missing (only this user may use
// it), then checks it: a folder, not a link, this user's, and private. The problem in words;
// empty when it may be used.
std::string OwnPrivateFolderProblem(const std::string& path);

// Why a new file cannot be made at `path`, in the system's words, after a higher-level attempt
// failed without saying why. A file that can be made now is removed again, and the answer is
// empty.
std::string FileCreationProblem(const std::string& path);

}  // namespace platform
