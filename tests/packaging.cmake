# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# What the packages carry besides the programs: the AppStream metainfo and the desktop entries
# validate, and the manual pages format without a warning (what lintian checks them with).
add_test(NAME packaging_metainfo COMMAND appstreamcli validate --no-net ${PORTAL_METAINFO_FILES})
add_test(NAME packaging_desktop COMMAND desktop-file-validate ${PORTAL_DESKTOP_FILES})
add_test(NAME packaging_manpages COMMAND sh -c [[
    status=0
    for page; do
        warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || { echo "$page: $warnings"; status=1; }
    done
    exit $status]] sh ${PORTAL_MAN_PAGES})
