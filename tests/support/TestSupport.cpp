/*
 * Sets parameters, looks up and flattens menus, writes MIDI files and makes a folder refuse
 * writes. The helpers stand alone, except that the folder lock spans two calls: its constructor
 * takes access away and its destructor restores it.
 */
#include "support/TestSupport.h"

#include "catalogue/InstrumentCatalogue.h"
#include "catalogue/NoteNames.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr uid_t nobody = 65534;
}

void setParameter (ZembatrixProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.valueTreeState.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

int menuIdOf (const juce::String& identifier)
{
    for (const auto& entry : zembatrix::catalogue())
        if (identifier == entry.identifier)
            return entry.menuId;

    jassertfalse;
    return 0;
}

int noteItemOf (int note) { return note - zembatrix::noteMenuItemOffset; }

juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.text + (item.isTicked ? " (ticked)" : ""));

        // The submenu's items go in right after their parent, by recursion to whatever depth there
        // is.
        if (item.subMenu != nullptr)
            texts.addArray (menuTexts (*item.subMenu));
    }

    return texts;
}

FolderWithoutWriteAccess::FolderWithoutWriteAccess (const juce::File& folderToLock) : folder (folderToLock)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);

    ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

    // setfsuid returns the id it replaces, which the destructor needs. Without root the member
    // stays -1 and no user is restored.
    if (::geteuid() == 0)
        previousFileUser = ::setfsuid (nobody);
}

juce::File saveMidiFile (const juce::File& file, std::initializer_list<juce::MidiMessageSequence> tracks)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    for (const auto& track : tracks)
        midi.addTrack (track);

    juce::FileOutputStream stream (file);
    // A FileOutputStream opens an existing file at its end, so rewind and truncate, or the new
    // data would follow the old.
    stream.setPosition (0);
    stream.truncate();
    midi.writeTo (stream, 1);
    return file;
}

FolderWithoutWriteAccess::~FolderWithoutWriteAccess()
{
    // The user comes back before the chmod, because "nobody" may not change the mode of a folder
    // it does not own.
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
