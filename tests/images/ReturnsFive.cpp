// main returns 5: the start-up frame must pass it to exit, which reports
// the stop to a debug host and asks again each time it is resumed.
int main() { return 5; }
