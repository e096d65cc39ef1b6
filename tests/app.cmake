# The application executable.
portal_add_test(tst_pair SOURCES tst_pair.cpp LIBS Qt6::Core)
set_property(TEST tst_pair APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>")
portal_add_test(tst_imageprovider SOURCES tst_imageprovider.cpp LIBS portal_app)
portal_add_test(tst_incoming_window_e2e NETNS SOURCES tst_incoming_window_e2e.cpp LIBS portal_link portal_inbox portal_inboxplugin portal_visualsplugin)
portal_add_test(tst_autotap_e2e NETNS SOURCES tst_autotap_e2e.cpp LIBS portal_protocol Qt6::Gui)
set_property(TEST tst_autotap_e2e APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>")
# The assembled program driven as a person drives it: real window on Xvfb, real input, real companion.
portal_add_test(tst_app_e2e NETNS XVFB SOURCES tst_app_e2e.cpp LIBS portal_protocol Qt6::Gui)
set_property(TEST tst_app_e2e APPEND PROPERTY ENVIRONMENT
    "PORTAL_APP=$<TARGET_FILE:tarvok-portal>" "PORTAL_SCRIPTS=${PROJECT_SOURCE_DIR}/scripts")
