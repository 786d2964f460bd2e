import flash.events.ErrorEvent;
import flash.events.Event;
import flash.events.TimerEvent;
import flash.system.Capabilities;
import flash.utils.Timer;

/**
 * The support movie: tells the launcher what the player can say about its graphics, once,
 * with fscommand "AddUserData": the Stage3D driver (or "unavailable"), the player version
 * and the screen size, e.g. "unavailable / WIN 32,0,0,0 / 1600x1000".
 */
@:native("main")
class Main extends flash.display.Sprite {
    static inline var WAIT_MS = 3000;

    var sent = false;

    public function new() {
        super();
        // A player without a working Stage3D may never answer the request.
        var timer = new Timer(WAIT_MS, 1);
        timer.addEventListener(TimerEvent.TIMER, function(_) send("unavailable"));
        timer.start();
        try {
            var stage = flash.Lib.current.stage;
            if (stage == null || stage.stage3Ds == null || stage.stage3Ds.length == 0) {
                send("unavailable");
                return;
            }
            var stage3d = stage.stage3Ds[0];
            stage3d.addEventListener(Event.CONTEXT3D_CREATE, function(_) {
                var info = stage3d.context3D != null ? stage3d.context3D.driverInfo : null;
                send(info == null || info == "" ? "unavailable" : info);
            });
            stage3d.addEventListener(ErrorEvent.ERROR, function(_) send("unavailable"));
            stage3d.requestContext3D();
        } catch (e:Dynamic) {
            send("unavailable");
        }
    }

    function send(driver:String) {
        if (sent)
            return;
        sent = true;
        var report = driver + " / " + Capabilities.version + " / " + Capabilities.screenResolutionX + "x"
            + Capabilities.screenResolutionY;
        flash.Lib.fscommand("AddUserData", report);
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
