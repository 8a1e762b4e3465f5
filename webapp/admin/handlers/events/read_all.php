<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\inbox;
use function Quorix\Web\Admin\operatorPage;

// Every unread notification of the administrator's own inbox marked as read.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, array_merge(['notification', 'markAllRead'], inbox($operator)));
    $changed = (int) ($envelope->first('notification')['changed'] ?? 0);
    flash($envelope->success, $envelope->success
        ? ($changed === 1 ? '1 notification marked as read.' : $changed . ' notifications marked as read.')
        : eventsRefusal($envelope));
    return Page::redirect('/events#inbox');
});
