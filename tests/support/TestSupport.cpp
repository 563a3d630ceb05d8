#include "support/TestSupport.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr uid_t nobody = 65534;
}

FolderWithoutWriteAccess::FolderWithoutWriteAccess (const juce::File& folderToLock) : folder (folderToLock)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);

    ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

    if (::geteuid() == 0)
        previousFileUser = ::setfsuid (nobody);
}

FolderWithoutWriteAccess::~FolderWithoutWriteAccess()
{
    if (previousFileUser >= 0)
        ::setfsuid ((uid_t) previousFileUser);

    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
}

bool FolderWithoutWriteAccess::holds() const
{
    const auto probe = folder.getChildFile ("write-probe");

    if (! probe.create())
        return true;

    probe.deleteFile();
    return false;
}
