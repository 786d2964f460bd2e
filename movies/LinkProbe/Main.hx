import flash.display.Sprite;
import flash.external.ExternalInterface;
import flash.net.URLRequest;
import flash.net.URLRequestMethod;
import flash.net.URLVariables;

/**
 * The links' test movie. Callback "go"(address, target, method, fields) opens the address
 * with navigateToURL; fields is an array of [name, value] pairs sent as URLVariables (none
 * when empty), method "GET" or "POST". It answers "sent", or the error's text. Calls
 * "Ready" at start.
 */
@:native("main")
class Main extends Sprite {
    public function new() {
        super();
        graphics.beginFill(0x336699);
        graphics.drawRect(0, 0, 320, 200);
        graphics.endFill();
        ExternalInterface.addCallback("go", function(address:String, target:String, method:String,
                                                     fields:Array<Array<String>>):String {
            try {
                var request = new URLRequest(address);
                request.method = method == "POST" ? URLRequestMethod.POST : URLRequestMethod.GET;
                if (fields != null && fields.length > 0) {
                    var variables = new URLVariables();
                    for (pair in fields)
                        Reflect.setField(variables, pair[0], pair[1]);
                    request.data = variables;
                }
                flash.Lib.getURL(request, target);
                return "sent";
            } catch (e:Dynamic) {
                return Std.string(e);
            }
        });
        ExternalInterface.call("Ready");
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
