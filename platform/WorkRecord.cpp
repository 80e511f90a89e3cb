/*
 * Keeps a running account of what an export makes, as text appended entry by entry, and reads that
 * text back into a map by path. WorkRecordWriter builds each entry with the line functions of
 * WorkRecord and appends it to one open descriptor; fromText later takes the same fields apart in
 * the same order, so writer and reader must change together. A writer needs start first, and after
 * stop each append returns EBADF.
 */
#include "platform/WorkRecord.h"

#include "platform/PublicationRecord.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform
{
namespace
{
constexpr char recordHead[] = "Quillmere work 1\n";

/** One entry's kind, first on its line. */
constexpr char namedKind = 'N', madeKind = 'M', writtenKind = 'W';

// NUL ends each field because no file name can contain one, while a newline in a name does no
// harm. For the kind 'N' and the path "a.wav" this gives 8 bytes: the kind, a NUL, five letters
// and a NUL.
std::string line (char kind, std::initializer_list<std::string> fields)
{
    std::string text (1, kind);
    text += '\0';
    for (const auto& field : fields)
    {
        text += field;
        text += '\0';
    }
    return text;
}

/** The NUL-ended fields of a text, one at a time. */
class Fields
{
public:
    // Only a view is kept, so the text must outlive this object.
    Fields (std::string_view text) : text (text) {}

    bool next (std::string_view& field) noexcept
    {
        const auto end = text.find ('\0', at);
        // Bytes without a closing NUL are no field: `at` stays before them, atEnd() stays false,
        // and fromText refuses the text.
        if (end == std::string_view::npos)
            return false;
        field = text.substr (at, end - at);
        at = end + 1;
        return true;
    }

    bool atEnd() const noexcept { return at == text.size(); }

private:
    std::string_view text;
    size_t at = 0;
};
}

bool isWorkPath (const std::string& path) noexcept
{
    const auto slash = path.find ('/');
    if (slash == std::string::npos)
        return isPlainName (path);
    // Only the first slash splits the path; a further one stays in the second part, for
    // isPlainName to judge.
    return isPlainName (path.substr (0, slash)) && isPlainName (path.substr (slash + 1));
}

std::string WorkRecord::head()
{
    return recordHead;
}

std::string WorkRecord::namedLine (const std::string& path)
{
    return line (namedKind, { path });
}

std::string WorkRecord::madeLine (const std::string& path, const FileIdentity& identity)
{
    return line (madeKind, { path, identity.toText() });
}

std::string WorkRecord::writtenLine (const std::string& path, const FileIdentity& identity, const FileDigest& digest)
{
    return line (writtenKind, { path, identity.toText(), digest.toText() });
}

bool WorkRecord::fromText (const std::string& text, WorkRecord& record) noexcept
{
    try
    {
        // The array's own closing NUL is not part of the head in the file.
        const size_t headLength = sizeof (recordHead) - 1;
        if (text.size() > maxBytes || text.compare (0, headLength, recordHead) != 0)
            return false;
        // Filled apart from `record`, which therefore keeps its old value when any entry is
        // refused.
        WorkRecord read;
        Fields fields (std::string_view (text).substr (headLength));
        while (! fields.atEnd())
        {
            std::string_view kind, path, identity, digest;
            if (! fields.next (kind) || kind.size() != 1 || ! fields.next (path))
                return false;
            const std::string name (path);
            if (! isWorkPath (name))
                return false;
            // A name whose entry is not yet in the map makes one: each line
            // costs at most a few times its own bytes.
            auto& entry = read.entries[name];
            switch (kind[0])
            {
                // Naming a path again drops what earlier entries said of it, whereas 'M' and 'W'
                // entries each add to what is there.
                case namedKind: entry = {}; break; // about to be made anew
                case madeKind:
                    if (! fields.next (identity) || ! FileIdentity::fromText (identity, entry.madeAs))
                        return false;
                    entry.made = true;
                    break;
                case writtenKind:
                    if (! fields.next (identity) || ! fields.next (digest)
                        || ! FileIdentity::fromText (identity, entry.writtenAs) || ! FileDigest::fromText (digest, entry.digest))
                        return false;
                    entry.written = true;
                    break;
                default: return false;
            }
        }
        record = std::move (read);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
}

namespace quillmere::platform
{
WorkRecordWriter::~WorkRecordWriter()
{
    stop();
}

void WorkRecordWriter::stop() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

int WorkRecordWriter::start (int staging, int workFolder) noexcept
{
    // O_EXCL makes an existing record an error (EEXIST), so two exports' entries never mix in one
    // file.
    fd = ::openat (staging, workRecordName, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    work = workFolder;
    try
    {
        return append (WorkRecord::head());
    }
    catch (...)
    {
        return ENOMEM;
    }
}

int WorkRecordWriter::append (const std::string& text) noexcept
{
    if (fd < 0)
        return EBADF;
    // A write may take only part: if 5 of 8 bytes go, the next round writes the last 3. A failure
    // midway leaves the part already written in the file.
    for (size_t done = 0; done < text.size();)
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? ENOSPC : errno;
        done += size_t (n);
    }
    return 0;
}

int WorkRecordWriter::madeAs (const std::string& path, const FileIdentity& identity) noexcept
{
    try
    {
        return append (WorkRecord::madeLine (path, identity));
    }
    catch (...)
    {
        return ENOMEM;
    }
}

int WorkRecordWriter::willMake (const std::string& path) noexcept
{
    try
    {
        // Checked before anything is appended, since one path that fromText refuses would make the
        // whole record unreadable.
        if (! isWorkPath (path))
            return EINVAL;
        return append (WorkRecord::namedLine (path));
    }
    catch (...)
    {
        return ENOMEM;
    }
}

int WorkRecordWriter::wrote (const std::string& path, const FileDigest* known) noexcept
{
    try
    {
        // O_NONBLOCK keeps the open from waiting should a FIFO have this name.
        const int file = ::openat (work, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0)
            return errno;
        FileIdentity identity;
        FileDigest digest;
        int error = identifyAt (work, path.c_str(), identity);
        struct stat opened {};
        // The identity is taken by name but the digest from the open file; equal inodes tie both
        // to one file.
        if (error == 0 && (::fstat (file, &opened) != 0 || uint64_t (opened.st_ino) != identity.inode))
            error = EAGAIN; // replaced meanwhile
        if (error == 0 && known != nullptr)
            digest = *known;
        else if (error == 0)
            error = digestOfFile (file, 0, digest);
        ::close (file);
        if (error != 0)
            return error;
        // Noted in memory before the append, so record() holds this entry even when the append
        // fails.
        auto& entry = written.entries[path];
        entry.written = true;
        entry.writtenAs = identity;
        entry.digest = digest;
        return append (WorkRecord::writtenLine (path, identity, digest));
    }
    catch (...)
    {
        return ENOMEM;
    }
}

}
