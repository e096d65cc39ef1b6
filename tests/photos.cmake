# The photo library: the model and the rules of reading originals over a fake store, and the
# folder-backed store with real pictures and videos made at test time.
portal_add_test(tst_photolibrary SOURCES tst_photolibrary.cpp LIBS portal_media)
portal_add_test(tst_photofolder SOURCES tst_photofolder.cpp support/PhotoFixtures.h
    LIBS portal_media PkgConfig::PHOTO_METADATA PkgConfig::FFMPEG)
