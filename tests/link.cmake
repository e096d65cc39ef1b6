# The link client: state machine and sending over fakes, the secure store, and end to end with
# the companion inside the private network namespace.
portal_add_test(tst_link_client SOURCES tst_link_client.cpp support/LinkFakes.h LIBS portal_link)
portal_add_test(tst_link_send SOURCES tst_link_send.cpp support/LinkFakes.h LIBS portal_link)
portal_add_test(tst_securestore SOURCES tst_securestore.cpp support/LinkFakes.h LIBS portal_link)
portal_add_test(tst_securestore_keychain SOURCES tst_securestore_keychain.cpp support/LinkFakes.h support/PrivateSecretService.h
    LIBS portal_link Qt6::DBus)
portal_add_test(tst_link_e2e NETNS SOURCES tst_link_e2e.cpp support/LinkE2E.h support/LinkFakes.h LIBS portal_link)
portal_add_test(tst_companion_discard SOURCES tst_companion_discard.cpp LIBS portal_protocol portal_platform)
# Without gnome-keyring or dbus-daemon the keychain test skips; CTest then says so instead of "passed".
set_tests_properties(tst_securestore_keychain PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP   : TestSecureStoreKeychain::initTestCase")
portal_add_test(tst_autosend NETNS SOURCES tst_autosend.cpp support/LinkE2E.h support/LinkFakes.h LIBS portal_link)
portal_add_test(tst_pair SOURCES tst_pair.cpp LIBS Qt6::Core)
set_property(TEST tst_pair APPEND PROPERTY ENVIRONMENT "PORTAL_APP=$<TARGET_FILE:tarvok-portal>")
portal_add_test(tst_link_lost_arrival SOURCES tst_link_lost_arrival.cpp support/LinkFakes.h LIBS portal_link)
portal_add_test(tst_link_cut_e2e NETNS SOURCES tst_link_cut_e2e.cpp support/LinkE2E.h support/LinkFakes.h LIBS portal_link)
