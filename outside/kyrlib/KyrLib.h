// Stand-in for the identity-management library KyrLib: the accounts of the machine and their
// access tokens.
//
// Everything the library knows lies in one text file, the account book, at
// <CommonAppData>/Talvo/Kyr/KyrAccounts.txt (under the shell root, so a test's machine has its
// own). One entry per line, words separated by one blank:
//   default <user id>          the machine's default user (the last one counts; "default"
//                              alone is a default user whose id is empty)
//   account <user id>          an account on the machine (the default user is one as well)
//   token <user id> <token>    the token the library hands out for that user
//   refuse <user id>           token fetches for that user fail (status 5)
//   noref                      Kyr_createRef fails
//   ruq <exit code> [<user id>] what the application-manager stand-in RuqApp does: records the
//                              user as the default one (when given) and ends with the code
// Account data handed out: "<UserData><UserID>id</UserID></UserData>" per account, one after
// the other. Every call is appended as a line to <CommonAppData>/Talvo/Kyr/KyrCalls.txt, so tests
// see what the program asked.
//
// Token fetches answer through the caller's callback on a thread of the library's own; the
// handle's release waits for every callback of that handle, so the user data stays in use
// only until Kyr_releaseRef returns.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*KyrTokenCallback)(int32_t status, const char* token, void* userData);

// A handle for `userData` (given back to the token callbacks), or null.
void* Kyr_createRef(void* userData, bool flag);
// The default user's account data; 0, or 3 when there is no default user.
int32_t Kyr_fetchDefaultUserInfoForClientId(void* handle, const char* clientId, char** accountData);
// The account data of every account; 0, or 3 when there is none.
int32_t Kyr_fetchAccounts(void* handle, const char* clientId, char** accountData);
// Starts a token fetch for `userAccount`: 0 and, later on another thread, callback(0, token) or
// callback(5, null) when the book has no token for the user; 5 at once for a refused user, 2
// for an empty user account or a missing callback.
int32_t Kyr_fetchAccessToken(void* handle, const char* clientId, const char* scope, const char* userAccount,
                             const char* deviceToken, const char* extra, KyrTokenCallback callback);
// Frees account data the library handed out; sets it to null.
int32_t Kyr_releaseData(void* handle, int32_t kind, char** accountData);
// Waits for the handle's callbacks, then frees it. 0, or 1 for a null handle.
int32_t Kyr_releaseRef(void* handle);
}
