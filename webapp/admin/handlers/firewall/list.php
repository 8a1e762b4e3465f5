<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/firewall.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\firewallPage;
use function Quorix\Web\Admin\operatorPage;

// The known ports, the allow/deny list, the bans and the jails' thresholds.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => firewallPage($app, $request, $operator),
);
