// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
// Header and Ack decoding, and the transfer id text, fed arbitrary bytes. Whatever decodes must
// encode again and decode to the same record; an id that parses prints back as its upper-case form.
#include "FuzzSupport.h"
#include "PortalProtocol.h"

using PortalProtocol::Ack;
using PortalProtocol::Header;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    portal::fuzz::startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto header = Header::decode(json)) {
        const auto encoded = header->encode();
        PORTAL_FUZZ_CHECK(encoded.has_value());
        const auto again = Header::decode(*encoded);
        PORTAL_FUZZ_CHECK(again.has_value());
        PORTAL_FUZZ_CHECK(*again == *header);
    }
    if (const auto ack = Ack::decode(json)) {
        const auto again = Ack::decode(ack->encode());
        PORTAL_FUZZ_CHECK(again.has_value());
        PORTAL_FUZZ_CHECK(*again == *ack);
    }
    const QString text = QString::fromUtf8(json);
    if (const auto id = PortalProtocol::parseUuid(text)) {
        PORTAL_FUZZ_CHECK(PortalProtocol::uuidText(*id) == text.toUpper());
        PORTAL_FUZZ_CHECK(PortalProtocol::parseUuid(PortalProtocol::uuidText(*id)) == id);
    }
    return 0;
}
