portal_add_test(tst_pairingkey SOURCES tst_pairingkey.cpp LIBS portal_protocol)
portal_add_test(tst_tls SOURCES tst_tls.cpp LIBS portal_protocol portal_platform)
