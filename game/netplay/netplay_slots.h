// The net-play and statistics entries of the service table (slots 96 to 152) that the modules,
// places, messages and the statistics file provide; svc_install puts them in place.
#pragma once

void netplay_forwarders_install();
