// Counts the syncs of folders (fsync of a folder's descriptor) that the test
// program makes: the one trace a rename leaves of whether it waited for
// storage. Linking this puts a counting fsync in front of the C library's for
// the whole program; every call still reaches the system. For tests only.

#ifndef TESTING_FOLDER_SYNCS_H_
#define TESTING_FOLDER_SYNCS_H_

namespace winsys::test {

// The folder syncs the program made so far, from any thread.
int FolderSyncs();

}  // namespace winsys::test

#endif  // TESTING_FOLDER_SYNCS_H_
