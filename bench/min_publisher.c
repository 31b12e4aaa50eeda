/* The yardstick of mqtt_bench.py: every 70 ms, the log's last record; a sound one that changed
 * goes out retained. The log is opened once and kept open: opening it at each look would wake
 * every program that watches the folder, dtcmqtt beside it among them. Usage: min_publisher PORT LOG */
#include <fcntl.h>
#include <mosquitto.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  mosquitto_lib_init();
  struct mosquitto* m = mosquitto_new("min_publisher", 1, NULL);
  if (m == NULL || mosquitto_connect(m, "127.0.0.1", atoi(argv[1]), 60) != MOSQ_ERR_SUCCESS)
    return 1;
  unsigned char last[38] = {0}, rec[38];
  int fd = -1;
  for (;;) {
    mosquitto_loop(m, 70, 1); /* the socket, or 70 ms */
    if (fd < 0) fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 38 ||
        pread(fd, rec, 38, st.st_size / 38 * 38 - 38) != 38)
      continue;
    unsigned char sum = 0;
    for (int k = 0; k < 38; ++k) sum += rec[k];
    if (sum != 0 || rec[0] != 0xF9 || memcmp(rec, last, 37) == 0) continue;
    memcpy(last, rec, 38);
    mosquitto_publish(m, NULL, "min/state", 38, rec, 1, 1);
  }
}
