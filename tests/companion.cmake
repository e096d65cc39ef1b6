portal_add_test(tst_companion
    SOURCES tst_companion.cpp ${PROJECT_SOURCE_DIR}/companion/CompanionInbox.cpp
    LIBS portal_protocol portal_platform portal_files Qt6::Gui)
target_include_directories(tst_companion PRIVATE ${PROJECT_SOURCE_DIR}/companion)

portal_add_test(tst_companion_discovery NETNS SOURCES tst_companion_discovery.cpp LIBS portal_protocol portal_platform)
