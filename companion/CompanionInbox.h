#pragma once

#include "PortalProtocol.h"
#include "SafeFiles.h"

#include <QString>

#include <memory>
#include <optional>

// One incoming transfer on the companion: streamed into a hidden temporary file inside the inbox
// folder and moved to a free name only when every announced byte arrived, so no partial file ever
// sits under a final name.
class IncomingFile {
public:
    // With keep false nothing touches the disk: the bytes are only counted (for benchmarks).
    IncomingFile(QString inboxDir, PortalProtocol::Header header, bool keep = true);

    const PortalProtocol::Header &header() const { return m_header; }
    qint64 received() const { return m_received; }
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    void write(const QByteArray &chunk);
    // Keeps the file under a name that overwrites nothing; the saved name, or nothing on failure
    // (error() says why, and the temporary file is gone). Not keeping, the name as announced.
    std::optional<QString> finish();

private:
    QString m_inboxDir;
    PortalProtocol::Header m_header;
    std::unique_ptr<portal::files::PartialFile> m_file; // none when not keeping
    qint64 m_received = 0;
    QString m_error;
};
