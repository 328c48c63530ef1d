# The stand-ins outside this folder that reelgate's targets link: the media host, the JPEG 2000
# decoder, the simulated Odorir card library and the dialog toolkit. A build of reelgate alone
# (-DSUITE_ONLY=reelgate) takes them in.
set(SUITE_NEEDS outside/mediahost outside/jpeg2000 outside/dvs_client outside/qelvui)
