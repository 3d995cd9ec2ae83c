* RC low-pass (fc = 1 kHz) driving a x10 voltage-controlled gain stage
V1 in 0 dc 0 ac 1
R1 in a 1k
C1 a 0 159.1549431n
E1 out 0 a 0 10
RL out 0 10k
.op
.ac dec 20 10 100meg
.end
