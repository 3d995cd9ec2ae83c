* Veltrane 网表 —— amp (6 元件, 8 连线)
VDD n1 0 dc 1.8 ac 0
VIN n2 0 dc 0.9 ac 1
RD n1 out 4k
M1 out n2 0 0 nmos W=10u L=1u m=1
.model nmos nmos (VTH0=0.45 KP=200u GAMMA=0.4 PHI=0.7 LAMBDA=0.05 CGSO=2e-10 CGDO=2e-10 CJ=1e-3 COX=8.6e-3)
.op
.ac dec 20 10 1g
.end
