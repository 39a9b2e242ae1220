# The Python twins of the procs in bench/speed.qze, timed around the call only.
import sys
import time


def loop(n):
    s = 0
    for i in range(1, n + 1):
        s += i % 7
    return s


def strings(n):
    total = 0
    for i in range(1, n + 1):
        t = "item " + str(i) + " of " + str(n)
        total += len(t)
    return total


def lists(n):
    L = []
    for i in range(1, n + 1):
        L.append(i % 10)
    s = 0
    for x in L:
        s += x
    return s


f, n = {"loop": loop, "strings": strings, "lists": lists}[sys.argv[1]], int(sys.argv[2])
start = time.process_time()
r = f(n)
print("result %d seconds %.6f" % (r, time.process_time() - start))
