<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/firewall.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\firewallRefusal;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;

// Lifting a ban: fail2ban lifts it in every jail.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['ipban', 'unban', '--ip=' . $request->field('ip')]);
    flash($envelope->success, $envelope->success ? $request->field('ip') . ' unbanned.' : firewallRefusal($envelope));
    return Page::redirect('/firewall#bans');
});
