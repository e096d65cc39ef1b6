// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace portal {

// Why a connection, a resolution or a browse stopped, decided where the platform reports it, so
// nothing above has to read meaning into an error text. `detail` is the platform's own
// description (Qt's texts come localised when a translator is installed; Avahi's do not), kept
// for the log and, for the reasons that have no wording of their own, for the user.
struct LinkError {
    Q_GADGET

public:
    enum class Reason {
        None,                 // no error: a state change that is not a failure
        HandshakeRefused,     // TCP was up but the TLS handshake failed: the keys differ
        ConnectionRefused,    // nothing listens at the address
        HostUnreachable,      // no route, or the host name does not resolve
        TimedOut,             // the peer did not answer in time
        ConnectionLost,       // an established connection broke
        ServiceUnresolved,    // a browsed service gave no address
        DiscoveryUnavailable, // no mDNS daemon, or it went away
        DiscoveryFailed,      // the daemon refused to browse or publish
        Other,                // any other platform error; only its description says more
    };
    Q_ENUM(Reason)

    Reason reason = Reason::None;
    QString detail;

    bool isError() const { return reason != Reason::None; }
    friend bool operator==(const LinkError &, const LinkError &) = default;
};

} // namespace portal

Q_DECLARE_METATYPE(portal::LinkError)
