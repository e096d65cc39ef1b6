# The daemon-backed test runs in a private network namespace with its own mDNS daemon; the
# no-daemon test points the system bus at a socket that does not exist, so it runs anywhere.
portal_add_test(tst_discovery NETNS SOURCES tst_discovery.cpp LIBS portal_platform)
portal_add_test(tst_discovery_nodaemon SOURCES tst_discovery_nodaemon.cpp LIBS portal_platform)
