// Service control: stops a service and lists the others.
using System;
using System.ServiceProcess;

class ServiceControl {
    static void Main() {
        var service = new ServiceController("KelvarothaNoSuchService");
        service.Stop();
        Console.WriteLine(ServiceController.GetServices().Length);
    }
}
