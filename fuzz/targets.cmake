# The fuzz targets and the sources each compiles: read by fuzz/CMakeLists.txt, which defines
# dtcview_fuzzer() for the libFuzzer build (the fuzz preset) or for the replay of the seeds that
# the test builds run, so that a target whose sources fall behind fails in every build.
set(src ${PROJECT_SOURCE_DIR})
dtcview_fuzzer(fuzz_frame_receiver)
dtcview_fuzzer(fuzz_log_scanner)
dtcview_fuzzer(fuzz_log_repair ${src}/drive/log_repair.cpp ${src}/aldl/link_judge.cpp)
dtcview_fuzzer(fuzz_time_index ${src}/drive/time_feed.cpp ${src}/drive/time_index_check.cpp
               ${src}/drive/log_summary.cpp ${src}/drive/time_text.cpp ${src}/picture/drive_plot.cpp
               ${src}/drive/memory_field_words.cpp ${src}/dtc/stored_dtc.cpp ${src}/dtc/dtc_texts.cpp
               ${src}/process/language.cpp)
dtcview_fuzzer(fuzz_scenario ${src}/tools/ebcmsim/scenario.cpp
               ${src}/tools/ebcmsim/drive_script.cpp)
dtcview_fuzzer(fuzz_key_decoder ${src}/terminal/key_decoder.cpp ${src}/terminal/cp437.cpp)
dtcview_fuzzer(fuzz_command_lines ${src}/process/command_line.cpp ${src}/logger/usage.cpp
               ${src}/tools/dtcdump/dump_options.cpp ${src}/tools/aldlprobe/probe_options.cpp
               ${src}/tools/ebcmsim/sim_options.cpp ${src}/viewer/replay_factor.cpp
               ${src}/process/language.cpp ${src}/mqtt/mqtt_options.cpp)
dtcview_fuzzer(fuzz_request_rules ${src}/web/request_rules.cpp ${src}/web/web_options.cpp
               ${src}/process/command_line.cpp ${src}/process/language.cpp)
