# SPDX-License-Identifier: GPL-3.0-or-later
# SPDX-FileCopyrightText: 2026 The Tarvok Portal developers
# Items and sample photos, file pictures and transfer thumbnails, the documents list, and the
# photo library model with the rules of reading originals over a fake store.
portal_add_test(tst_items SOURCES tst_items.cpp LIBS portal_media)
portal_add_test(tst_thumbnails SOURCES tst_thumbnails.cpp
    LIBS portal_media PkgConfig::PHOTO_METADATA PkgConfig::FFMPEG)
portal_add_test(tst_documents SOURCES tst_documents.cpp LIBS portal_media portal_inbox)
portal_add_test(tst_photolibrary SOURCES tst_photolibrary.cpp LIBS portal_media)
portal_add_test(tst_itemmodel SOURCES tst_itemmodel.cpp LIBS portal_media)
# HEIF and AVIF pictures made at test time by libheif's encoders, through every reader of pictures
# (the transfer picture both programs send included), and the shared thumbnail cache's entries.
portal_add_test(tst_heif
    SOURCES tst_heif.cpp
    LIBS portal_media portal_transfer portal_heif portal_protocol portal_net portal_files
        PkgConfig::PHOTO_METADATA PkgConfig::LIBHEIF)
portal_add_test(tst_thumbcache SOURCES tst_thumbcache.cpp LIBS portal_media portal_thumbcache PkgConfig::PHOTO_METADATA)
