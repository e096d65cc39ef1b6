portal_add_test(tst_photostore SOURCES tst_photostore.cpp LIBS portal_platform)
portal_add_test(tst_save SOURCES tst_save.cpp LIBS portal_inbox portal_files)
portal_add_test(tst_inbox SOURCES tst_inbox.cpp LIBS portal_inbox)
# Putting a file into a folder under a peer-supplied name.
portal_add_test(tst_files SOURCES tst_files.cpp LIBS portal_files)
