/*
 * Unpacks a kit archive into a new folder and leaves a message for what it had to skip.
 * unpackArchive opens the file as a Source, hands that to libarchive as its read and seek
 * callbacks, and lets an Unpacker walk the entries in archive order. Data is pulled: each header
 * or data call on the reader may call back into Source, which fills one shared block and keeps the
 * last 512 bytes delivered. Unpacker asks Source how the data ended to word its messages. The
 * Source must therefore outlive the reader, and the callbacks must be set before the reader is
 * opened.
 */
#include "kitimport/ImportCommon.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include <cstring>
#include <memory>
#include <vector>

// Kit archives (a .h2drumkit is a gzip-compressed tar; kits are also shared as zip, 7z
// and tar with other compressions), read with libarchive. What is written is decided
// here, not by the library: only folders and regular files, each below the unpack
// folder by a name checked before it is joined, never a link, a device or anything
// outside; and no more than a byte budget and an entry count.
namespace zembatrix::kitimport
{
    using namespace detail;

    namespace
    {
        // Deleter for the unique_ptr that owns the reader. archive_read_free also closes a reader
        // that is still open, so the early returns in unpackArchive need no cleanup of their own.
        struct ArchiveCloser
        {
            void operator() (archive* a) const noexcept { archive_read_free (a); }
        };

        // The library's text is null when it has recorded no error, and a juce::String needs a
        // real pointer, hence the fallback.
        juce::String libraryError (archive* a)
        {
            const auto* text = archive_error_string (a);
            return text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("unknown error");
        }

        // The status code alone does not tell a truncated archive from a corrupt one, so the
        // message text is searched. The answer only picks the wording of a report; no decision to
        // go on or stop rests on it.
        bool saysCutOff (const juce::String& error) { return error.containsIgnoreCase ("truncated") || error.containsIgnoreCase ("premature"); }

        // The bytes libarchive reads. A gzip stream (every .h2drumkit) is inflated here
        // with zlib, so that a cut-off archive still gives the files before the cut:
        // libarchive's own gzip filter gives up on the whole read-ahead at the cut. Other
        // compressions go to libarchive's filters as they are. Remembers whether the
        // stream ended early and how the data ended, to tell a cut-off tar from a whole.
        class Source
        {
        public:
            // Looks at the first two bytes for gzip's signature 0x1f 0x8b. A file shorter than two
            // bytes, or one that did not open, counts as not gzip.
            explicit Source (const juce::File& file) : in (file)
            {
                unsigned char magic[2] = {};
                gzip = in.openedOk() && in.read (magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
                // The two bytes looked at belong to the gzip header, or to whatever other format
                // this is, so the reader has to see them again.
                in.setPosition (0);

                // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and
                // trailer. If zlib cannot be set up, gzip turns false and the bytes go to
                // libarchive as they are.
                if (gzip)
                    gzip = inflateInit2 (&stream, 15 + 16) == Z_OK;
            }

            ~Source()
            {
                // From the constructor on, gzip also means that inflateInit2 succeeded, so
                // inflateEnd runs just for a stream that was set up.
                if (gzip)
                    inflateEnd (&stream);
            }

            bool openedOk() const noexcept { return in.openedOk(); }
            // Settles once the data has been read to its end. It also turns true for damaged gzip
            // data, and stays false for a file that is not inflated here.
            bool endedEarly() const noexcept { return cut; }

            // Whether the data ended in an empty 512-byte block, as every whole tar does.
            bool endedInEmptyBlock() const noexcept
            {
                // The length test is needed because tail starts out as zeros: with nothing
                // delivered at all, the zero test alone would pass.
                return delivered >= 512 && std::all_of (tail.begin(), tail.end(), [] (unsigned char c) { return c == 0; });
            }

            // Offsets in inflated data do not match positions in the file, so seeking is offered
            // for files passed through unchanged.
            bool canSeek() const noexcept { return ! gzip; }

            // Called by libarchive with the pointer given to archive_read_set_callback_data. A
            // result of 0 tells it the data has ended.
            static la_ssize_t read (archive*, void* self, const void** buffer) { return static_cast<Source*> (self)->next (buffer); }

            // Formats that keep their index at the end (zip, 7z) seek in a plain file.
            static la_int64_t seek (archive*, void* self, la_int64_t offset, int whence)
            {
                auto& source = *static_cast<Source*> (self);
                // Turns the request into an absolute position; SEEK_SET has base 0. In a file of
                // 1000 bytes, offset -22 from SEEK_END gives 978.
                const auto base = whence == SEEK_CUR ? source.in.getPosition() : whence == SEEK_END ? source.in.getTotalLength() : 0;

                if (! source.canSeek() || base + offset < 0 || ! source.in.setPosition (base + offset))
                    return ARCHIVE_FATAL;

                // libarchive expects the new absolute position back, not the distance moved.
                return source.in.getPosition();
            }

        private:
            // Both ways of reading fill out from its start, and libarchive gets a pointer into it
            // rather than a copy. The block stays valid until the next call, which overwrites it.
            la_ssize_t next (const void** buffer)
            {
                const auto n = gzip ? inflated() : raw();
                *buffer = out.data();

                if (n > 0)
                    remember ((size_t) n);

                return n;
            }

            la_ssize_t raw()
            {
                const auto n = in.read (out.data(), (int) out.size());
                // A failed read is passed on as 0, the end of the data, so that what was read
                // before it still counts.
                return n > 0 ? n : 0;
            }

            // Returns as soon as there is some output, which may be less than a full block. It
            // must not return 0 before the stream is over, since libarchive would take that as the
            // end.
            la_ssize_t inflated()
            {
                if (finished)
                    return 0;

                stream.next_out = reinterpret_cast<Bytef*> (out.data());
                stream.avail_out = (uInt) out.size();

                // Goes round again while nothing has come out yet, for example when the input so
                // far held just the gzip header.
                while (stream.avail_out == out.size())
                {
                    // Input left over from the last call is used up first. stream.next_in points
                    // into input, so refilling earlier would overwrite bytes not yet inflated.
                    if (stream.avail_in == 0)
                    {
                        const auto n = in.read (input.data(), (int) input.size());

                        if (n <= 0)
                        {
                            cut = true; // the input ended before the gzip stream did
                            finished = true;
                            break;
                        }

                        stream.next_in = reinterpret_cast<Bytef*> (input.data());
                        stream.avail_in = (uInt) n;
                    }

                    const auto status = inflate (&stream, Z_NO_FLUSH);

                    if (status == Z_STREAM_END)
                    {
                        // The one way to finish without setting cut: zlib saw the end of the
                        // stream and its trailer matched.
                        finished = true;
                        break;
                    }

                    // Z_BUF_ERROR means no progress was possible with the bytes at hand; it is not
                    // damage, and the next round fetches more input.
                    if (status != Z_OK && status != Z_BUF_ERROR)
                    {
                        cut = true; // damaged: what came before stands
                        finished = true;
                        break;
                    }
                }

                // Holds after the breaks too: bytes inflated just before a cut or damage are still
                // delivered, and the next call returns 0 because finished is set.
                return (la_ssize_t) (out.size() - stream.avail_out);
            }

            // Slides the last 512 delivered bytes along. For n = 200, the newest 312 old bytes
            // move to the front and the 200 new ones follow; for a full block of 65536, all 512
            // are replaced.
            void remember (size_t n)
            {
                delivered += (juce::int64) n;
                const auto keep = std::min<size_t> (n, tail.size());
                std::memmove (tail.data(), tail.data() + keep, tail.size() - keep);
                std::memcpy (tail.data() + tail.size() - keep, out.data() + n - keep, keep);
            }

            juce::FileInputStream in;
            // finished stops further inflating, whatever the cause; cut says that the cause was
            // missing or damaged input.
            bool gzip = false, finished = false, cut = false;
            z_stream stream {};
            // input holds compressed bytes and is used for gzip alone; out is the block that
            // libarchive reads from. The zlib stream keeps pointers into input between calls, so
            // it must not be resized.
            std::vector<char> input = std::vector<char> (1 << 16), out = std::vector<char> (1 << 16);
            std::array<unsigned char, 512> tail {};
            juce::int64 delivered = 0;
        };

        // Walks the reader once from its current position, so one object serves for one run. It
        // keeps references to the source and the report, which must outlive it.
        class Unpacker
        {
        public:
            // A negative limit becomes 0, which still lets empty files through but stops at the
            // first byte of data.
            Unpacker (archive* reader, const Source& sourceIn, const juce::File& destinationIn, Report& reportIn, juce::int64 maxBytes)
                : a (reader), source (sourceIn), destination (destinationIn), report (reportIn), budget (std::max<juce::int64> (0, maxBytes))
            {
            }

            // Unpacks everything that can be; returns the number of files written.
            int run()
            {
                for (int entries = 0;; ++entries)
                {
                    // The entry belongs to the reader and is reused for the next header, so
                    // nothing may keep it beyond this round.
                    archive_entry* entry = nullptr;
                    const auto status = archive_read_next_header (a, &entry);

                    if (status == ARCHIVE_EOF)
                    {
                        // Every whole tar ends in an empty block; data that ends without
                        // one, or a compressed stream that ends early, was cut off.
                        const bool tar = (archive_format (a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;

                        if (source.endedEarly() || (tar && ! source.endedInEmptyBlock()))
                            report.add ("the archive is cut off after " + describeLast() + "; the rest left out");

                        break;
                    }

                    // ARCHIVE_WARN still delivers a usable entry. With any other status the walk
                    // ends, and the files written so far stay.
                    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
                    {
                        const auto error = libraryError (a);
                        report.add ("the archive is " + juce::String (source.endedEarly() || saysCutOff (error) ? "cut off" : "damaged") + " after "
                                    + describeLast() + "; the rest left out");
                        break;
                    }

                    // Tested after the header is read, so an archive with exactly maxTarEntries
                    // entries reaches its end without a report. Folders and entries left out count
                    // as well.
                    if (entries >= maxTarEntries)
                    {
                        report.add ("the archive has more than " + juce::String (maxTarEntries) + " entries; the rest left out");
                        break;
                    }

                    if (! take (*entry))
                        break;
                }

                return filesWritten;
            }

        private:
            // lastName is the last file written completely; folders and skipped entries do not
            // change it, so a message may name a file some entries back.
            juce::String describeLast() const { return lastName.isEmpty() ? juce::String ("its start") : quoted (lastName); }

            static juce::String nameOf (archive_entry& entry)
            {
                // Null when the stored name cannot be given as UTF-8; the raw bytes are then
                // decoded by the helpers instead. An entry with neither gets an empty name.
                if (const auto* utf8 = archive_entry_pathname_utf8 (&entry))
                    return juce::String::fromUTF8 (utf8);

                const auto* raw = archive_entry_pathname (&entry);
                return raw != nullptr ? fromUtf8 (textFromBytes (raw, std::strlen (raw))) : juce::String();
            }

            // One entry; false when the rest of the archive is to be left.
            bool take (archive_entry& entry)
            {
                const auto name = nameOf (entry);

                // Comes before the type switch because a tar hard link can carry the type of a
                // regular file and would otherwise reach writeFile.
                if (archive_entry_hardlink (&entry) != nullptr)
                {
                    report.add ("a link left out: " + shown (name));
                    return true;
                }

                switch (archive_entry_filetype (&entry))
                {
                    // The one case that can end the run: writeFile returns false when the data
                    // breaks off or the byte budget is spent.
                    case AE_IFREG: return writeFile (name);
                    case AE_IFDIR: makeFolder (name); return true;
                    case AE_IFLNK: report.add ("a link left out: " + shown (name)); return true;
                    case AE_IFCHR:
                    case AE_IFBLK:
                    case AE_IFIFO:
                    case AE_IFSOCK: report.add ("a device left out: " + shown (name)); return true;
                    default: report.add ("an entry of unknown kind left out: " + shown (name)); return true;
                }
            }

            // Where an entry goes below the destination, or nothing (reported).
            std::optional<juce::File> target (const juce::String& name)
            {
                // Backslashes count as separators on every platform, so that the checks below see
                // the same parts: "Kit\..\a.wav" is split and its ".." found.
                const auto clean = name.replaceCharacter ('\\', '/');

                if (isUnreasonableName (clean))
                {
                    report.add ("a file name too long left out: " + shown (name));
                    return {};
                }

                if (looksAbsolute (clean))
                {
                    report.add ("an absolute path left out: " + shown (name));
                    return {};
                }

                // Reduces the name to its real parts: "./Kit//snare.wav" becomes "Kit" and
                // "snare.wav". The empty quote set makes quotation marks ordinary characters.
                juce::StringArray names;
                names.addTokens (clean, "/", "");
                names.removeEmptyStrings();
                names.removeString (".");

                // Refused, not resolved: "Kit/../a.wav" is left out even though it would end up
                // inside the folder.
                if (names.contains (".."))
                {
                    report.add ("a path with \"..\" left out: " + shown (name));
                    return {};
                }

                // Archives often begin with an entry "./", which stands for the destination
                // itself. makeFolder finds it there already, and writeFile passes over it.
                if (names.isEmpty())
                    return destination;

                // Joined from the checked parts, not from the name as stored.
                const auto file = fileInside (destination, names.joinIntoString ("/"));

                if (! file)
                {
                    report.add ("a path outside the archive's folder left out: " + shown (name));
                    return {};
                }

                return *file;
            }

            void makeFolder (const juce::String& name)
            {
                // When target gives nothing it has already reported why. A folder that exists
                // counts as success, so repeated entries do no harm.
                if (auto folder = target (name); folder && ! folder->createDirectory())
                    report.add ("a folder could not be made: " + shown (name));
            }

            // Returns true when the walk can go on, even if this file was not written. The parent
            // folder is made here because an archive may list a file before its folder, or never
            // list the folder.
            bool writeFile (const juce::String& name)
            {
                const auto file = target (name);

                if (! file || *file == destination)
                    return true; // the library skips the data of an entry not read

                // A later entry of the same name replaces the file, as tar does; a folder
                // of that name stays.
                if (file->isDirectory() || ! file->getParentDirectory().createDirectory())
                {
                    report.add ("a file could not be written: " + shown (name));
                    return true;
                }

                bool written = false, stop = false;
                juce::String failure;

                {
                    // The inner block closes the stream before deleteFile is called below; Windows
                    // does not delete a file that is open.
                    juce::FileOutputStream out (*file);
                    // JUCE opens an existing file for appending, so without going back to 0 and
                    // truncating, a replaced file would keep its old content in front.
                    written = out.openedOk() && out.setPosition (0) && out.truncate().wasOk();
                    std::vector<char> buffer (1 << 16);

                    for (;;)
                    {
                        // Gives the bytes read, 0 at the end of the entry, or a negative status.
                        const auto n = archive_read_data (a, buffer.data(), buffer.size());

                        if (n == 0)
                            break;

                        if (n < 0)
                        {
                            const auto error = libraryError (a);
                            failure = source.endedEarly() || saysCutOff (error)
                                          ? "the archive is cut off in " + quoted (name) + "; that file and the rest left out"
                                          : "the archive is damaged in " + quoted (name) + "; that file and the rest left out";
                            stop = true;
                            break;
                        }

                        // Counts bytes really unpacked, not the size the entry declares, and tests
                        // before writing. With 100000 left and a file of 150000, the first 65536
                        // are written, leaving 34464, and the second block stops the run.
                        if ((juce::int64) n > budget)
                        {
                            failure = "the archive unpacks to more than the allowed size; stopped after " + describeLast();
                            stop = true;
                            break;
                        }

                        // Shared by all files and never given back, not even for a file that is
                        // deleted or replaced later.
                        budget -= (juce::int64) n;

                        // Once a write fails, written stays false, but the loop reads on to the
                        // end of the entry, so its data still counts against the budget.
                        if (written)
                            written = out.write (buffer.data(), (size_t) n);
                    }

                    // The stream buffers, so a full disk may show up no sooner than here; the
                    // status is read after the flush for that reason.
                    out.flush();
                    written = written && out.getStatus().wasOk();
                }

                if (stop)
                {
                    // A half-written sample must not be left to be taken for a whole one.
                    file->deleteFile();
                    report.add (failure);
                    return false;
                }

                // Failing to write one file does not end the run, unlike a broken archive or a
                // spent budget.
                if (! written)
                {
                    file->deleteFile();
                    report.add ("a file could not be written: " + shown (name));
                    return true;
                }

                ++filesWritten;
                lastName = name;
                return true;
            }

            archive* a;
            const Source& source;
            const juce::File destination;
            Report& report;
            // Bytes that may still be unpacked; never below 0.
            juce::int64 budget;
            int filesWritten = 0;
            juce::String lastName;
        };
    } // namespace

    // Returns true when at least one file was written, so problems may hold messages even then.
    // The destination must not exist yet, which means nothing already there can be overwritten or
    // mixed in.
    bool unpackArchive (const juce::File& archivePath, const juce::File& destination, juce::StringArray& problems, juce::int64 maxBytes)
    {
        Report report (problems);

        if (destination.exists())
        {
            report.add ("the folder to unpack into exists already: " + destination.getFullPathName());
            return false;
        }

        // Declared before the reader so that it is destroyed after it: the reader holds a pointer
        // to it for its callbacks.
        Source source (archivePath);

        if (! archivePath.existsAsFile() || ! source.openedOk())
        {
            report.add ("the archive could not be opened: " + archivePath.getFileName());
            return false;
        }

        std::unique_ptr<archive, ArchiveCloser> a (archive_read_new());

        if (a == nullptr)
            return false;

        // The raw format, which would accept any file as a single entry, is not part of "all", so
        // a file that is no archive fails to open. The empty format lets a file of no bytes open
        // and end at once.
        archive_read_support_filter_all (a.get());
        archive_read_support_format_all (a.get());
        archive_read_support_format_empty (a.get());

        archive_read_set_callback_data (a.get(), &source);
        archive_read_set_read_callback (a.get(), Source::read);

        if (source.canSeek())
            archive_read_set_seek_callback (a.get(), Source::seek);

        // Opening already calls the read callback to recognise the compression, so a cut or damage
        // near the start can show up here.
        if (archive_read_open1 (a.get()) != ARCHIVE_OK)
        {
            const auto error = libraryError (a.get());
            report.add ("nothing could be unpacked from " + archivePath.getFileName() + ": "
                        + (source.endedEarly() || saysCutOff (error) ? juce::String ("the archive is cut off") : error));
            return false;
        }

        // Made after the archive has opened, so that an unreadable one leaves no empty folder
        // behind.
        if (! destination.createDirectory())
        {
            report.add ("the folder to unpack into could not be made: " + destination.getFullPathName());
            return false;
        }

        Unpacker unpacker (a.get(), source, destination, report, maxBytes);

        if (unpacker.run() > 0)
            return true;

        report.add ("nothing could be unpacked from " + archivePath.getFileName());
        return false;
    }
} // namespace zembatrix::kitimport
